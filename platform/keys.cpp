/*
 * Maps readable key names to set-1 scan codes, and a code to the bytes the keyboard controller
 * sends for a press or a release. key_by_name searches a fixed table without regard to case, then
 * falls back to a hex literal. key_bytes adds the 0xE0 prefix for extended keys and sets bit 7 for
 * a release. A caller resolves a name once and builds both press and release bytes from the
 * resulting KeyCode.
 */
#include "platform/keys.h"

#include <strings.h>

#include <cstdlib>

namespace platform {

namespace {
// One table row: a name, its make code, and whether the code follows the 0xE0 prefix.
struct Named {
    const char* name;
    uint8_t code;
    bool extended;
};
// Some names share a row's code and flag (Esc and Escape). The extended flag alone tells apart
// keys with equal codes, such as Enter (0x1C) and KpEnter (0x1C, extended). The search is linear
// and the first match wins.
const Named kKeys[] = {
    {"Esc", 0x01, false},         {"Escape", 0x01, false},
    {"1", 0x02, false},           {"2", 0x03, false},
    {"3", 0x04, false},           {"4", 0x05, false},
    {"5", 0x06, false},           {"6", 0x07, false},
    {"7", 0x08, false},           {"8", 0x09, false},
    {"9", 0x0A, false},           {"0", 0x0B, false},
    {"Minus", 0x0C, false},       {"Equals", 0x0D, false},
    {"Backspace", 0x0E, false},   {"Tab", 0x0F, false},
    {"Q", 0x10, false},           {"W", 0x11, false},
    {"E", 0x12, false},           {"R", 0x13, false},
    {"T", 0x14, false},           {"Y", 0x15, false},
    {"U", 0x16, false},           {"I", 0x17, false},
    {"O", 0x18, false},           {"P", 0x19, false},
    {"LeftBracket", 0x1A, false}, {"RightBracket", 0x1B, false},
    {"Enter", 0x1C, false},       {"Ctrl", 0x1D, false},
    {"A", 0x1E, false},           {"S", 0x1F, false},
    {"D", 0x20, false},           {"F", 0x21, false},
    {"G", 0x22, false},           {"H", 0x23, false},
    {"J", 0x24, false},           {"K", 0x25, false},
    {"L", 0x26, false},           {"Semicolon", 0x27, false},
    {"Quote", 0x28, false},       {"Backquote", 0x29, false},
    {"Shift", 0x2A, false},       {"Backslash", 0x2B, false},
    {"Z", 0x2C, false},           {"X", 0x2D, false},
    {"C", 0x2E, false},           {"V", 0x2F, false},
    {"B", 0x30, false},           {"N", 0x31, false},
    {"M", 0x32, false},           {"Comma", 0x33, false},
    {"Period", 0x34, false},      {"Slash", 0x35, false},
    {"RightShift", 0x36, false},  {"KpMultiply", 0x37, false},
    {"Alt", 0x38, false},         {"Space", 0x39, false},
    {"CapsLock", 0x3A, false},    {"F1", 0x3B, false},
    {"F2", 0x3C, false},          {"F3", 0x3D, false},
    {"F4", 0x3E, false},          {"F5", 0x3F, false},
    {"F6", 0x40, false},          {"F7", 0x41, false},
    {"F8", 0x42, false},          {"F9", 0x43, false},
    {"F10", 0x44, false},         {"NumLock", 0x45, false},
    {"ScrollLock", 0x46, false},  {"KpHome", 0x47, false},
    {"KpUp", 0x48, false},        {"KpPageUp", 0x49, false},
    {"KpMinus", 0x4A, false},     {"KpLeft", 0x4B, false},
    {"Kp5", 0x4C, false},         {"KpRight", 0x4D, false},
    {"KpPlus", 0x4E, false},      {"KpEnd", 0x4F, false},
    {"KpDown", 0x50, false},      {"KpPageDown", 0x51, false},
    {"KpInsert", 0x52, false},    {"KpDelete", 0x53, false},
    {"F11", 0x57, false},         {"F12", 0x58, false},
    {"KpEnter", 0x1C, true},      {"RightCtrl", 0x1D, true},
    {"KpDivide", 0x35, true},     {"RightAlt", 0x38, true},
    {"Home", 0x47, true},         {"Up", 0x48, true},
    {"PageUp", 0x49, true},       {"Left", 0x4B, true},
    {"Right", 0x4D, true},        {"End", 0x4F, true},
    {"Down", 0x50, true},         {"PageDown", 0x51, true},
    {"Insert", 0x52, true},       {"Delete", 0x53, true},
};
}  // namespace

bool key_by_name(const std::string& name, KeyCode& out) {
    for (const Named& k : kKeys) {
        if (strcasecmp(k.name, name.c_str()) == 0) {
            out = {k.code, k.extended};
            return true;
        }
    }
    // A name missing from the table is read as a hex code, such as "0x1E", which is never
    // extended. The size check rejects a bare "0x".
    if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        char* end = nullptr;
        const long v = std::strtol(name.c_str() + 2, &end, 16);
        // Requiring `*end == 0` rejects trailing text, as in "0x1Eg". The range 1..127 leaves bit
        // 7 free for the release flag, so "0x0" and "0x80" fail.
        if (*end == 0 && v >= 1 && v <= 127) {
            out = {uint8_t(v), false};
            return true;
        }
    }
    return false;
}

// For Left (0x4B, extended), a press gives E0 4B and a release gives E0 CB. For A (0x1E), a
// release gives the single byte 9E.
std::vector<uint8_t> key_bytes(KeyCode key, bool down) {
    std::vector<uint8_t> b;
    if (key.extended) b.push_back(0xE0);
    b.push_back(down ? key.code : uint8_t(key.code | 0x80));
    return b;
}

}  // namespace platform
