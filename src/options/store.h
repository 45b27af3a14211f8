// OptionStore: an image's named, typed metadata values, ordered by unsigned byte order of
// their names. Lives on the ordinary heap; nothing here records an error code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace kx {

constexpr unsigned OPTION_SUFFIX_LIMIT = 1056;   // numbered names per name
constexpr std::size_t OPTION_FIND_LIMIT = 65535; // above this many entries nothing is found
// The names and values one store holds, in bytes, whatever the file claims: a value that would
// take the store past it is not stored.
constexpr std::uint64_t OPTION_HELD_LIMIT = std::uint64_t{64} << 20;

// How a value is held: its own bytes, or an OptionFileRef to data that stays in the file.
// Only the writer of long unknown chunks stores references; a value whose bytes merely
// look like one is delivered as its own bytes.
enum class ValueKind : std::uint8_t { Bytes, FileReference };

struct OptionEntry {
    std::uint32_t length; // value bytes; text counts its zero; never 0
    std::uint32_t type;   // the writer's type code, handed out unchanged
    std::uint8_t *data;   // the entry's own copy
    ValueKind kind;
};

struct OptionStore;

OptionStore *createOptionStore();
void destroyOptionStore(OptionStore *store);

// length 0 means `value` is zero-terminated text (stored with its zero).
void setOption(OptionStore *store, const char *name, const void *value, std::uint32_t type,
               std::uint32_t length, ValueKind kind = ValueKind::Bytes);
// Like setOption, but never replaces: a taken name gets the first free suffix "_0".."_1055".
void addOption(OptionStore *store, const char *name, const void *value, std::uint32_t type,
               std::uint32_t length, ValueKind kind = ValueKind::Bytes);
// addOption for bytes the plug-in itself holds (a chunk's data it has read, a value it has
// built): stored the same way, without the readability test that setOption and addOption make
// of a value they are handed, which costs a short value more than storing it.
void addOwnedOption(OptionStore *store, const char *name, const void *value, std::uint32_t type,
                    std::uint32_t length, ValueKind kind = ValueKind::Bytes);

// Copies an entry out under the size protocol. Returns a status (1, 5, 6, 29, 36) or
// OPTION_FILE_REF_MAGIC when the entry is a file reference whose 12 bytes were copied.
std::uint32_t findOption(const OptionStore *store, const char *name, void *buffer,
                         std::uint32_t *typeOut, std::uint32_t *size);
// Writes "|NAME|...|" and a zero byte. Returns 1, 6, 29 or 36.
Status listOptionNames(const OptionStore *store, char *buffer, std::uint32_t *size);

std::size_t optionCount(const OptionStore *store);
// Bytes the store can still take (names and values) before OPTION_HELD_LIMIT; 0 without a store.
std::uint64_t optionRoom(const OptionStore *store);

} // namespace kx
