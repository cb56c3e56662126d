// The user's choices that outlive a run, in the user's part of the registry
// (HKEY_CURRENT_USER\Software\Vesk): the converge item's check, as the
// DWORD value "Converge" (1 checked, 0 not), and an advanced setting nothing
// in the program writes: the string value "CleanNoise", the noise estimate
// at which a converge run first stops (a number, 0 for no stop).
#pragma once

#include <optional>

namespace vesk {

// The key under HKEY_CURRENT_USER; tests point it at a key of their own so
// that they leave the user's choice alone.
inline constexpr wchar_t SETTINGS_KEY[] = L"Software\\Vesk";
void SetSettingsKey(const wchar_t* key);  // nullptr: SETTINGS_KEY again

// The stored choice; nothing when none is stored or it cannot be read (a
// value of another type or size counts as none, so that a damaged value
// starts the program as if never set).
std::optional<bool> ReadConvergeChoice();

// The stored stop level; nothing when none is stored or it is not a finite
// number of 0 or more (taken as none, as a damaged choice is).
std::optional<double> ReadCleanNoise();

// Stores the choice, making the key if need be; false when the registry
// refused it.
bool WriteConvergeChoice(bool converge);

}  // namespace vesk
