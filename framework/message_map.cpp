/*
 * Finds the table entry for a message and calls its member function, the signature held in the
 * variant deciding how wParam and lParam are unpacked.
 */
#include "framework/message_map.h"

#include <type_traits>

namespace vesk::fw {
namespace {

bool Matches(const MessageEntry& entry, UINT message, WPARAM wParam) {
    if (entry.message != message) return false;
    if (message != WM_COMMAND) return true;
    // WM_COMMAND carries the identifier in the low word and the notification code in the high
    // word, and both must fit the entry.
    const UINT id = LOWORD(wParam);
    return HIWORD(wParam) == entry.code && id >= entry.firstId && id <= entry.lastId;
}

}  // namespace

// Derived maps store only this object's address, so the order in which files initialise their
// static maps does not matter to the link.
const MessageMap CommandTarget::messageMap{nullptr, {}};

const MessageMap& CommandTarget::GetMessageMap() const { return messageMap; }

bool CommandTarget::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    for (const MessageMap* map = &GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageEntry& entry : map->entries) {
            if (!Matches(entry, message, wParam)) continue;
            result = std::visit(
                [&](auto f) -> LRESULT {
                    using F = decltype(f);
                    // Each alternative needs its own call form, so the branch is picked at compile
                    // time; handlers without a result of their own report 0.
                    if constexpr (std::is_same_v<F, handler::Plain>) {
                        (this->*f)();
                        return 0;
                    } else if constexpr (std::is_same_v<F, handler::SysCommand>) {
                        (this->*f)(UINT(wParam), lParam);
                        return 0;
                    } else if constexpr (std::is_same_v<F, handler::Size>) {
                        (this->*f)(UINT(wParam), LOWORD(lParam), HIWORD(lParam));
                        return 0;
                    } else if constexpr (std::is_same_v<F, handler::Cursor>) {
                        return reinterpret_cast<LRESULT>((this->*f)());
                    } else {
                        return (this->*f)(wParam, lParam);
                    }
                },
                entry.handler);
            // True means that a handler ran, whatever its result, so callers must not read a
            // result of 0 as unhandled.
            return true;
        }
    }
    return false;
}

}  // namespace vesk::fw
