// The option store: an ordered map from byte-string names to entries that own their values.
// Writers are fed by the file being read, so nothing here trusts a value's bytes to say what
// it is, and no sequence of adds costs more than a few lookups each.
#include "options/store.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>

#include "core/byte_order.h"
#include "platform/platform.h"

namespace kx {
namespace {

constexpr std::size_t kTextProbeLimit = 0x0FFFFFFF; // characters tested for a text value
constexpr std::uint32_t kFileRefBytes = 12;

// Values this short live in the slot itself: most of an image's values are a few bytes, and
// a heap block for each would cost more than the rest of storing it.
constexpr std::uint32_t kInlineValueBytes = 16;

struct Slot {
    OptionEntry entry{};
    std::unique_ptr<std::uint8_t[]> bytes; // longer values
    std::uint8_t inlineBytes[kInlineValueBytes] = {};
    // For the name this slot is stored under: every numbered candidate below this suffix is
    // known to be taken. Names never leave the store, so the knowledge never goes stale, and
    // addOption can resume here instead of walking the taken candidates again.
    std::uint16_t nextSuffix = 0;
};

// Where the store's map nodes and its longer names live. A store only ever gains names (none is
// ever removed), so nothing it takes from here is given back before the whole store goes: the
// memory comes in runs used front to back, the first inside the store itself, which holds the
// names of an ordinary image without a heap block for each. Later runs are of a fixed size (or
// one request's, when that is longer), so what the arena holds stays within a run of what its
// names use, however many a file brings.
class NodeArena final : public std::pmr::memory_resource {
public:
    NodeArena() = default;
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;
    ~NodeArena() override {
        while (runs_) {
            Run *next = runs_->next;
            ::operator delete(runs_);
            runs_ = next;
        }
    }

private:
    static constexpr std::size_t kFirstRunBytes = 1280; // about ten names and their values
    static constexpr std::size_t kRunBytes = 8192;
    struct Run {
        Run *next;
    };

    void *do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (void *p = take(bytes, alignment))
            return p;
        const std::size_t payload = std::max(kRunBytes, bytes + alignment);
        void *block = ::operator new(sizeof(Run) + payload); // throws bad_alloc, as callers expect
        runs_ = new (block) Run{runs_};
        free_ = reinterpret_cast<std::byte *>(runs_ + 1);
        end_ = free_ + payload;
        return take(bytes, alignment); // fits: the run has room for the request at any alignment
    }
    void do_deallocate(void *, std::size_t, std::size_t) override {} // returned with the store
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override {
        return this == &other;
    }

    // `bytes` at `alignment` from the current run, or null when it has no room for them.
    void *take(std::size_t bytes, std::size_t alignment) {
        const auto at = reinterpret_cast<std::uintptr_t>(free_);
        const std::uintptr_t aligned = (at + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
        const auto room = static_cast<std::size_t>(end_ - free_);
        if (aligned - at > room || bytes > room - (aligned - at))
            return nullptr;
        free_ = reinterpret_cast<std::byte *>(aligned + bytes);
        return reinterpret_cast<void *>(aligned);
    }

    alignas(std::max_align_t) std::byte first_[kFirstRunBytes];
    std::byte *free_ = first_;
    std::byte *end_ = first_ + kFirstRunBytes;
    Run *runs_ = nullptr; // the runs from the heap, the newest first
};

// std::string_view compares through char_traits<char>, which orders bytes as unsigned values
// with the shorter name first on a common prefix: the store's order. Most names differ in
// their first byte, which is compared here before the library's call is made.
struct NameOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        if (!a.empty() && !b.empty() && a[0] != b[0])
            return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
        return a < b;
    }
};
using EntryMap = std::pmr::map<std::pmr::string, Slot, NameOrder>;

} // namespace

struct OptionStore {
    NodeArena arena; // before the entries: they go first
    EntryMap entries{&arena};
    // The names list's length without its zero byte, kept as names arrive so that the host's
    // first call, which only asks the size, does not walk the store.
    std::uint64_t listLength = 1;
    std::uint64_t heldBytes = 0; // names and values, within OPTION_HELD_LIMIT
};

namespace {

// What findOption would say about a name asked with no buffer: anything but "not available".
bool nameTaken(const OptionStore &store, std::string_view name) {
    return store.entries.size() <= OPTION_FIND_LIMIT && store.entries.count(name) != 0;
}

// Only a value its writer marked as a reference is one; bytes that merely look like a
// reference came from the file and are handed out as they are.
bool isFileReference(const OptionEntry &e) {
    return e.kind == ValueKind::FileReference && e.length >= kFileRefBytes &&
           load_le32(e.data) == OPTION_FILE_REF_MAGIC;
}

// Where a value's bytes come from: a caller's pointer, which is tested before it is read, or
// the plug-in's own memory.
enum class Source : std::uint8_t { Caller, Owned };

// The value's length as it will be stored, or 0 when it must not be read.
std::uint32_t valueLength(const void *value, std::uint32_t length, Source source) {
    if (source == Source::Owned)
        return length > 0
                   ? length
                   : static_cast<std::uint32_t>(std::strlen(static_cast<const char *>(value)) + 1);
    if (length > 0)
        return platform::is_bad_read(value, length) ? 0 : length;
    const char *text = static_cast<const char *>(value);
    if (platform::is_bad_string(text, kTextProbeLimit))
        return 0;
    // A text without its zero inside the tested range has no length we could store.
    const void *zero = std::memchr(text, 0, kTextProbeLimit);
    if (!zero)
        return 0;
    return static_cast<std::uint32_t>(static_cast<const char *>(zero) - text) + 1;
}

// Whether `at`, where a search for `name` stopped, holds that name.
bool holds(const EntryMap &entries, EntryMap::iterator at, std::string_view name) {
    return at != entries.end() && at->first == name;
}

// Stores the value under `name`, whose place in the map `at` is: the entry of that name, or
// where it goes.
void storeValueAt(OptionStore &store, EntryMap::iterator at, std::string_view name, const void *value,
                  std::uint32_t type, std::uint32_t length, ValueKind kind, Source source) {
    const std::uint32_t stored = valueLength(value, length, source);
    if (stored == 0)
        return;
    const bool newName = !holds(store.entries, at, name);
    const std::uint64_t released = newName ? 0 : at->second.entry.length;
    const std::uint64_t held = store.heldBytes - released + stored + (newName ? name.size() : 0);
    if (held > OPTION_HELD_LIMIT)
        return;
    // The copy is taken before any old value goes, so a value that points into the entry it
    // replaces arrives intact.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint8_t shortCopy[kInlineValueBytes];
    std::uint8_t *copy = shortCopy;
    if (stored > kInlineValueBytes) {
        bytes.reset(new std::uint8_t[stored]);
        copy = bytes.get();
    }
    std::memcpy(copy, value, stored);

    if (newName) {
        at = store.entries.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(name),
                                        std::forward_as_tuple());
        store.listLength += name.size() + 1;
    }
    store.heldBytes = held;
    Slot &slot = at->second;
    if (bytes) {
        slot.bytes = std::move(bytes);
        slot.entry = OptionEntry{stored, type, slot.bytes.get(), kind};
    } else {
        std::memcpy(slot.inlineBytes, shortCopy, stored);
        slot.bytes.reset();
        slot.entry = OptionEntry{stored, type, slot.inlineBytes, kind};
    }
}

void storeValue(OptionStore &store, std::string_view name, const void *value, std::uint32_t type,
                std::uint32_t length, ValueKind kind, Source source) {
    storeValueAt(store, store.entries.lower_bound(name), name, value, type, length, kind, source);
}

// "name_n": the n-th numbered candidate for a taken name.
std::string numberedName(std::string_view name, unsigned n) {
    std::string candidate;
    candidate.reserve(name.size() + 10);
    candidate.append(name);
    candidate.push_back('_');
    candidate.append(std::to_string(n));
    return candidate;
}

// The first free candidate of a taken name, or false when all of them are taken. Resumes
// where the last search for this name stopped; the candidates skipped were taken then and
// are taken still.
bool findFreeNumberedName(OptionStore &store, Slot &base, std::string_view name, std::string &out) {
    for (unsigned n = base.nextSuffix; n < OPTION_SUFFIX_LIMIT; ++n) {
        std::string candidate = numberedName(name, n);
        if (!nameTaken(store, candidate)) {
            base.nextSuffix = static_cast<std::uint16_t>(n);
            out = std::move(candidate);
            return true;
        }
    }
    base.nextSuffix = OPTION_SUFFIX_LIMIT;
    return false;
}

// The refusals both copy-out operations make before looking at a name, in their order;
// STATUS_OK when the call may go on.
Status refuseCopyOut(const OptionStore *store, const void *buffer, std::uint32_t *size) {
    if (!store) {
        if (size)
            *size = 0;
        return STATUS_NO_OPTIONS;
    }
    if (!size)
        return STATUS_NO_OPTIONS;
    if (buffer && platform::is_bad_write(const_cast<void *>(buffer), *size))
        return STATUS_BAD_BUFFER;
    return STATUS_OK;
}

} // namespace

OptionStore *createOptionStore() { return new (std::nothrow) OptionStore; }

void destroyOptionStore(OptionStore *store) { delete store; }

namespace {

void setValue(OptionStore *store, const char *name, const void *value, std::uint32_t type,
              std::uint32_t length, ValueKind kind, Source source) {
    if (!store || !name || !value)
        return;
    try {
        storeValue(*store, name, value, type, length, kind, source);
    } catch (const std::bad_alloc &) {
        // Out of memory: the option is simply not stored, as with any value it cannot take.
    }
}

void addValue(OptionStore *store, const char *name, const void *value, std::uint32_t type,
              std::uint32_t length, ValueKind kind, Source source) {
    if (!store || !name)
        return;
    try {
        const std::string_view plain(name);
        // Taken as nameTaken() would say. A free name is stored where this one search found
        // its place.
        const auto at = store->entries.lower_bound(plain);
        if (!holds(store->entries, at, plain) || store->entries.size() > OPTION_FIND_LIMIT) {
            if (value)
                storeValueAt(*store, at, plain, value, type, length, kind, source);
            return;
        }
        Slot &base = at->second;
        std::string candidate;
        if (findFreeNumberedName(*store, base, plain, candidate))
            setValue(store, candidate.c_str(), value, type, length, kind, source);
    } catch (const std::bad_alloc &) {
    }
}

} // namespace

void setOption(OptionStore *store, const char *name, const void *value, std::uint32_t type,
               std::uint32_t length, ValueKind kind) {
    setValue(store, name, value, type, length, kind, Source::Caller);
}

void addOption(OptionStore *store, const char *name, const void *value, std::uint32_t type,
               std::uint32_t length, ValueKind kind) {
    addValue(store, name, value, type, length, kind, Source::Caller);
}

void addOwnedOption(OptionStore *store, const char *name, const void *value, std::uint32_t type,
                    std::uint32_t length, ValueKind kind) {
    addValue(store, name, value, type, length, kind, Source::Owned);
}

std::uint32_t findOption(const OptionStore *store, const char *name, void *buffer,
                         std::uint32_t *typeOut, std::uint32_t *size) {
    if (const Status refused = refuseCopyOut(store, buffer, size); refused != STATUS_OK)
        return refused;
    if (store->entries.size() > OPTION_FIND_LIMIT)
        return STATUS_NOT_AVAILABLE;

    const auto at = name ? store->entries.find(std::string_view(name)) : store->entries.end();
    if (at == store->entries.end()) {
        *size = 0;
        return STATUS_NOT_AVAILABLE;
    }
    const OptionEntry &e = at->second.entry;
    if (typeOut)
        *typeOut = e.type;

    if (isFileReference(e)) {
        const std::uint32_t dataLength = load_le32(e.data + 4);
        const std::uint32_t needed = dataLength > kFileRefBytes ? dataLength : kFileRefBytes;
        const bool fits = buffer && *size >= needed;
        if (fits)
            std::memcpy(buffer, e.data, kFileRefBytes);
        *size = needed;
        return fits ? OPTION_FILE_REF_MAGIC : STATUS_NO_ROOM;
    }
    const bool fits = buffer && *size >= e.length;
    if (fits)
        std::memcpy(buffer, e.data, e.length);
    *size = e.length;
    return fits ? STATUS_OK : STATUS_NO_ROOM;
}

Status listOptionNames(const OptionStore *store, char *buffer, std::uint32_t *size) {
    if (const Status refused = refuseCopyOut(store, buffer, size); refused != STATUS_OK)
        return refused;

    // "|" + each name and its "|" + the zero byte. Counted wide: a list past 4 GiB can only
    // be asked for, never delivered.
    const std::uint64_t needed = store->listLength + 1;
    if (buffer && *size >= needed) {
        char *out = buffer;
        *out++ = '|';
        for (const auto &[entryName, slot] : store->entries) {
            std::memcpy(out, entryName.data(), entryName.size());
            out += entryName.size();
            *out++ = '|';
        }
        *out = '\0';
        return STATUS_OK;
    }
    *size = needed > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(needed);
    return STATUS_NO_ROOM;
}

std::size_t optionCount(const OptionStore *store) { return store ? store->entries.size() : 0; }

std::uint64_t optionRoom(const OptionStore *store) {
    return store ? OPTION_HELD_LIMIT - store->heldBytes : 0;
}

} // namespace kx
