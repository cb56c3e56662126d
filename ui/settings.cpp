/*
 * Keeps the user's choices as values under one registry key of the current user, named by a
 * pointer that every read and write goes through. A read that fails for whatever reason yields
 * nothing, and a write reports whether the registry took the value.
 */
#include "ui/settings.h"

#include <windows.h>

#include <cmath>
#include <cwchar>

namespace vesk {
namespace {

const wchar_t* activeKey = SETTINGS_KEY;
constexpr wchar_t CONVERGE_VALUE[] = L"Converge";
constexpr wchar_t CLEAN_NOISE_VALUE[] = L"CleanNoise";

}  // namespace

// Only the pointer is kept, so the string must outlive every later read or write.
void SetSettingsKey(const wchar_t* key) { activeKey = key ? key : SETTINGS_KEY; }

std::optional<bool> ReadConvergeChoice() {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, activeKey, CONVERGE_VALUE, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value != 0;
}

std::optional<double> ReadCleanNoise() {
    wchar_t text[64] = {};
    // In bytes: 63 characters and the terminator fit, and longer text fails the call.
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, activeKey, CLEAN_NOISE_VALUE, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    wchar_t* end = nullptr;
    const double level = std::wcstod(text, &end);
    while (end && (*end == L' ' || *end == L'\t')) ++end;
    // Blanks may follow the number but nothing else: "0.5 " gives 0.5, while "0.5x", an empty
    // text, "inf" and "-1" give nothing.
    if (end == text || !end || *end != L'\0' || !std::isfinite(level) || level < 0) return std::nullopt;
    return level;
}

bool WriteConvergeChoice(bool converge) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, activeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const DWORD value = converge ? 1 : 0;
    const bool stored = RegSetValueExW(key, CONVERGE_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                       sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return stored;
}

}  // namespace vesk
