// Message maps: static tables that bind window messages to member handlers.
//
// A class that handles messages derives from CommandTarget (usually through
// Window or Application), declares a table of MessageEntry built with the
// Map... functions below and a MessageMap that links that table to its base
// class's map, and overrides GetMessageMap() to return it:
//
//     const fw::MessageEntry MyDialog::messageEntries[] = {
//         fw::MapPaint(&MyDialog::OnPaint),
//         fw::MapControlRange(BN_CLICKED, IDC_GO, IDC_GO, &MyDialog::OnGo),
//     };
//     const fw::MessageMap MyDialog::messageMap{&fw::Dialog::messageMap, messageEntries};
//
// Dispatch searches the most derived table first, then each base table in
// turn, and calls the first entry that matches; a message that no table takes
// goes to the window's default handling. Handlers are ordinary member
// functions, virtual ones included; each builder accepts only the signature
// its message is decoded into, so a wrong handler does not compile.
#pragma once

#include <windows.h>

#include <span>
#include <variant>

namespace vesk::fw {

class CommandTarget;

// The handler signatures, as members of CommandTarget; the builders convert a
// derived class's member into one of these.
namespace handler {
using Plain = void (CommandTarget::*)();
using SysCommand = void (CommandTarget::*)(UINT commandId, LPARAM lParam);
using Size = void (CommandTarget::*)(UINT sizeType, int cx, int cy);
using Cursor = HCURSOR (CommandTarget::*)();
using Raw = LRESULT (CommandTarget::*)(WPARAM wParam, LPARAM lParam);
}  // namespace handler

using Handler = std::variant<handler::Plain, handler::SysCommand, handler::Size, handler::Cursor, handler::Raw>;

struct MessageEntry {
    UINT message;
    // For WM_COMMAND: the notification code and the range of command or
    // control identifiers, both ends included. Unused for other messages.
    UINT code;
    UINT firstId;
    UINT lastId;
    Handler handler;
};

struct MessageMap {
    const MessageMap* base;  // nullptr ends the chain
    std::span<const MessageEntry> entries;
};

// Anything that handles messages or commands through a map.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;

    // Calls the handler the maps bind to this message and stores its result;
    // false when no entry matches.
    bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    static const MessageMap messageMap;  // empty; the root of every chain

protected:
    virtual const MessageMap& GetMessageMap() const;
};

// WM_COMMAND with notification `code` from any identifier in first..last.
template <class T>
constexpr MessageEntry MapControlRange(UINT code, UINT first, UINT last, void (T::*f)()) {
    return {WM_COMMAND, code, first, last, static_cast<handler::Plain>(f)};
}

// A button click or menu command from `id` (notification code 0).
template <class T>
constexpr MessageEntry MapCommand(UINT id, void (T::*f)()) {
    return MapControlRange(0, id, id, f);
}

template <class T>
constexpr MessageEntry MapPaint(void (T::*f)()) {
    return {WM_PAINT, 0, 0, 0, static_cast<handler::Plain>(f)};
}

template <class T>
constexpr MessageEntry MapClose(void (T::*f)()) {
    return {WM_CLOSE, 0, 0, 0, static_cast<handler::Plain>(f)};
}

// WM_SYSCOMMAND, every command identifier; the handler decides.
template <class T>
constexpr MessageEntry MapSysCommand(void (T::*f)(UINT, LPARAM)) {
    return {WM_SYSCOMMAND, 0, 0, 0, static_cast<handler::SysCommand>(f)};
}

template <class T>
constexpr MessageEntry MapQueryDragIcon(HCURSOR (T::*f)()) {
    return {WM_QUERYDRAGICON, 0, 0, 0, static_cast<handler::Cursor>(f)};
}

// WM_SIZE, decoded into the size type and the new client width and height.
template <class T>
constexpr MessageEntry MapSize(void (T::*f)(UINT, int, int)) {
    return {WM_SIZE, 0, 0, 0, static_cast<handler::Size>(f)};
}

// Any message, undecoded; the handler's result is the message's result.
template <class T>
constexpr MessageEntry MapMessage(UINT message, LRESULT (T::*f)(WPARAM, LPARAM)) {
    return {message, 0, 0, 0, static_cast<handler::Raw>(f)};
}

}  // namespace vesk::fw
