// The option store: numbered names, replacement, the size protocol of finding and listing,
// the entry limit, and which values count as references into the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "file_ref.h"
#include "options/store.h"
#include "platform/platform.h"

namespace kx {
namespace {

// Exercises the option store through its public functions, with each test building a store of its
// own and reading results back as a name list and as raw bytes. The helpers use the two-call
// protocol: a call with a null buffer reports the size needed, and a second call with a buffer of
// that size fetches the content. Since text is stored with its zero byte, expected strings are
// built with an explicit length one above the visible text. Tests of bad memory use guard pages,
// so a wrong access faults at once. Later steps in a test depend on the entries, and often on the
// size variable, left by earlier ones.
constexpr std::uint32_t kRefType = OPTTYPE_ARRAY | OPTTYPE_IN_FILE | OPTTYPE_RAW;
constexpr std::uint32_t kTextType = OPTTYPE_TEXT;

// Lets the smart pointer release the store through its own destroy function, so a test that leaves
// early on a failed ASSERT still frees it.
struct StoreDeleter {
    void operator()(OptionStore *s) const { destroyOptionStore(s); }
};
using StorePtr = std::unique_ptr<OptionStore, StoreDeleter>;

StorePtr make_store() {
    StorePtr s(createOptionStore());
    EXPECT_NE(s, nullptr);
    return s;
}

// Returns the list without its final zero byte. The size from the first call counts that zero, so
// the string is made that long, checked to end in zero and then shortened by one.
std::string names_of(const OptionStore *s) {
    std::uint32_t size = 0;
    EXPECT_EQ(listOptionNames(s, nullptr, &size), STATUS_NO_ROOM);
    // The '#' filler makes a byte the store failed to write show up in comparisons.
    std::string list(size, '#');
    EXPECT_EQ(listOptionNames(s, list.data(), &size), STATUS_OK);
    EXPECT_EQ(list.back(), '\0');
    list.pop_back();
    return list;
}

// The value under `name` as bytes, or "<missing>".
std::string value_of(const OptionStore *s, const std::string &name, std::uint32_t *type = nullptr) {
    std::uint32_t size = 0;
    // With a null buffer, a name that is found answers STATUS_NO_ROOM and sets the size. Any other
    // status becomes "<missing>", which therefore also covers a store too full to be searched.
    if (findOption(s, name.c_str(), nullptr, type, &size) != STATUS_NO_ROOM)
        return "<missing>";
    if (size > 4096) // no value here is that long; a misread reference may claim to be
        return "<claims " + std::to_string(size) + " bytes>";
    std::string value(size, '#');
    // Expects STATUS_OK, so this helper suits plain values only: a marked file reference answers
    // with OPTION_FILE_REF_MAGIC and would fail here.
    EXPECT_EQ(findOption(s, name.c_str(), value.data(), type, &size), STATUS_OK);
    return value;
}

void add_text(OptionStore *s, const char *name, const char *text) {
    // The length of 0 is not used for text: the store measures up to the zero byte and counts it,
    // so "PNG" is held as 4 bytes.
    addOption(s, name, text, kTextType, 0);
}

// Three adjacent pages: one the process may only read, one it may write, and one it may not
// touch at all, so that a range can run off the end of usable memory.
struct GuardPages {
    // Members are initialised in declaration order, so page must stay ahead of base, and base
    // ahead of the three pointers computed from it.
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char *base = static_cast<char *>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    char *readOnly = base;
    char *writable = base + page;
    char *none = base + 2 * page;
    GuardPages() {
        EXPECT_NE(base, MAP_FAILED);
        // The pages are mapped readable and writable first and then restricted one by one; the
        // middle page keeps the original access.
        EXPECT_EQ(mprotect(readOnly, page, PROT_READ), 0);
        EXPECT_EQ(mprotect(none, page, PROT_NONE), 0);
    }
    ~GuardPages() { munmap(base, 3 * page); }
};

TEST(OptionStoreNames, RepeatedNameTakesNumberedNamesInOrderUntilExhausted) {
    StorePtr s = make_store();
    add_text(s.get(), "COMMENT", "first");
    add_text(s.get(), "COMMENT", "second");
    add_text(s.get(), "COMMENT", "third");
    // The first add keeps the plain name and numbering starts at 0, so the third add is COMMENT_1.
    EXPECT_EQ(names_of(s.get()), "|COMMENT|COMMENT_0|COMMENT_1|");
    EXPECT_EQ(value_of(s.get(), "COMMENT"), std::string("first", 6));
    EXPECT_EQ(value_of(s.get(), "COMMENT_0"), std::string("second", 7));
    EXPECT_EQ(value_of(s.get(), "COMMENT_1"), std::string("third", 6));

    // The add with index i gets number i - 1, so the last one, i = 1056, becomes COMMENT_1055. The
    // plain name plus numbers 0 to 1055 make 1057 entries.
    for (int i = 3; i < 1057; ++i)
        add_text(s.get(), "COMMENT", std::to_string(i).c_str());
    ASSERT_EQ(optionCount(s.get()), 1057u);
    EXPECT_EQ(value_of(s.get(), "COMMENT_1055"), std::string("1056", 5));
    // The list is kept so that the two adds below can be shown to change no name at all; they are
    // dropped without replacing an existing entry.
    const std::string before = names_of(s.get());

    add_text(s.get(), "COMMENT", "one too many");
    add_text(s.get(), "COMMENT", "and another");
    EXPECT_EQ(optionCount(s.get()), 1057u);
    EXPECT_EQ(names_of(s.get()), before);
    EXPECT_EQ(value_of(s.get(), "COMMENT_1056"), "<missing>");
    EXPECT_EQ(value_of(s.get(), "COMMENT"), std::string("first", 6));
    EXPECT_EQ(value_of(s.get(), "COMMENT_1055"), std::string("1056", 5));
}

TEST(OptionStoreNames, NumberedSearchSkipsNamesTakenByOtherMeans) {
    StorePtr s = make_store();
    add_text(s.get(), "X", "a"); // X
    add_text(s.get(), "X", "b"); // X_0
    // setOption stores under exactly the name given, so it can occupy a number that addOption
    // would otherwise reach later.
    setOption(s.get(), "X_1", "set", kTextType, 0);
    add_text(s.get(), "X_0", "c"); // X_0 is taken: X_0_0
    add_text(s.get(), "X", "d");   // X_1 is taken: X_2
    setOption(s.get(), "X_3", "set", kTextType, 0);
    add_text(s.get(), "X", "e"); // X_4
    // Each search takes the first free number: "d" finds 0 and 1 taken and gets 2, and "e" finds 0
    // to 3 taken and gets 4. An add for X_0 extends that whole name instead of continuing the
    // numbers of X.
    EXPECT_EQ(names_of(s.get()), "|X|X_0|X_0_0|X_1|X_2|X_3|X_4|");
    EXPECT_EQ(value_of(s.get(), "X_2"), std::string("d", 2));
    EXPECT_EQ(value_of(s.get(), "X_4"), std::string("e", 2));
    EXPECT_EQ(value_of(s.get(), "X_1"), std::string("set", 4));
}

TEST(OptionStoreNames, RefusedValueUsesNoNumberedName) {
    GuardPages pages;
    StorePtr s = make_store();
    add_text(s.get(), "K", "a");
    addOption(s.get(), "K", pages.none, OPTTYPE_RAW, 4); // unreadable: nothing stored
    addOption(s.get(), "K", nullptr, OPTTYPE_RAW, 4);
    add_text(s.get(), "K", "b");
    // The two refused adds leave no gap: "b" gets K_0, not K_2.
    EXPECT_EQ(names_of(s.get()), "|K|K_0|");
    EXPECT_EQ(value_of(s.get(), "K_0"), std::string("b", 2));
}

TEST(OptionStoreNames, ListedInUnsignedByteOrder) {
    StorePtr s = make_store();
    for (const char *name :
         {"PNG_cHRM", "\xC3\xA9t\xC3\xA9", "PNG_FILTER", "COMMENT_0", "COMMENT", "", "ALPHA", "a|b"})
        setOption(s.get(), name, "v", kTextType, 0);
    // The empty name sorts first and shows as two adjacent bars. 'F' (0x46) precedes 'c' (0x63),
    // and 0xC3 comes last, where a signed comparison would put it ahead of the letters. A bar
    // inside a name is not escaped, so "a|b" cannot be told from two names in the list.
    EXPECT_EQ(names_of(s.get()),
              "||ALPHA|COMMENT|COMMENT_0|PNG_FILTER|PNG_cHRM|a|b|\xC3\xA9t\xC3\xA9|");
    EXPECT_EQ(value_of(s.get(), ""), std::string("v", 2));
}

TEST(OptionStoreValues, SetOptionReplacesValueLengthAndType) {
    StorePtr s = make_store();
    setOption(s.get(), "GAMMA", "long text value", kTextType, 0);
    const std::uint8_t raw[3] = {1, 2, 3};
    // The new value is shorter and of another type, so a length or type left over from the text
    // would show in the checks below.
    setOption(s.get(), "GAMMA", raw, OPTTYPE_RAW, 3);
    std::uint32_t type = 0;
    EXPECT_EQ(value_of(s.get(), "GAMMA", &type), std::string("\1\2\3", 3));
    EXPECT_EQ(type, OPTTYPE_RAW);
    EXPECT_EQ(names_of(s.get()), "|GAMMA|");
}

TEST(OptionStoreValues, TextCountsItsTerminator) {
    StorePtr s = make_store();
    add_text(s.get(), "EXTENSION", "PNG");
    add_text(s.get(), "EMPTY", "");
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(findOption(s.get(), "EXTENSION", nullptr, &type, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, kTextType);
    char buffer[4] = {'#', '#', '#', '#'};
    // The size still holds 4 from the call above, which is exactly enough. The type pointer may be
    // null when the caller does not want the type.
    EXPECT_EQ(findOption(s.get(), "EXTENSION", buffer, nullptr, &size), STATUS_OK);
    EXPECT_EQ(std::string(buffer, 4), std::string("PNG", 4));
    // An empty text is a stored value of one zero byte, which differs from a missing option.
    EXPECT_EQ(value_of(s.get(), "EMPTY"), std::string(1, '\0'));
}

// The plug-in's own bytes go in by addOwnedOption, which skips only the readability test: the
// same names, numbered names, types and values as addOption gives readable memory.
TEST(OptionStoreValues, OwnedValuesAreStoredAsAddOptionStoresThem) {
    struct Add {
        const char *name;
        const void *value;
        std::uint32_t type, length;
    };
    // The fourth byte is zero, so the 4-byte and 20-byte raw values show that raw data is taken by
    // length and does not stop at a zero.
    const std::uint8_t raw[20] = {1,  2,  3,  0,  5,  6,  7,  8,  9,  10,
                                  11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const Add adds[] = {
        {"COMMENT", "first", kTextType, 0}, {"COMMENT", "", kTextType, 0},
        {"COMMENT", raw, OPTTYPE_RAW, 3},   {"PNG_gAMA", raw, OPTTYPE_RAW, 4},
        {"PNG_sBIT", raw, OPTTYPE_RAW, 20}, {"TEXT", "a text longer than a slot", kTextType, 0},
        {"NOTHING", nullptr, kTextType, 0},
    };
    // Both stores receive the same adds in the same order, which matters because numbered names
    // depend on what is already held.
    StorePtr viaAdd = make_store(), viaOwned = make_store();
    for (const Add &a : adds) {
        addOption(viaAdd.get(), a.name, a.value, a.type, a.length);
        addOwnedOption(viaOwned.get(), a.name, a.value, a.type, a.length);
    }
    addOwnedOption(nullptr, "V", "v", kTextType, 0);
    addOwnedOption(viaOwned.get(), nullptr, "v", kTextType, 0);
    // NOTHING is absent because its value is null; the null store and the null name above are
    // ignored as well.
    EXPECT_EQ(names_of(viaOwned.get()), "|COMMENT|COMMENT_0|COMMENT_1|PNG_gAMA|PNG_sBIT|TEXT|");
    EXPECT_EQ(names_of(viaOwned.get()), names_of(viaAdd.get()));
    for (const char *name : {"COMMENT", "COMMENT_0", "COMMENT_1", "PNG_gAMA", "PNG_sBIT", "TEXT"}) {
        std::uint32_t typeAdd = 0, typeOwned = 0;
        EXPECT_EQ(value_of(viaOwned.get(), name, &typeOwned), value_of(viaAdd.get(), name, &typeAdd))
            << name;
        EXPECT_EQ(typeOwned, typeAdd) << name;
    }
    EXPECT_EQ(value_of(viaOwned.get(), "COMMENT"), std::string("first", 6));
}

// Names and values together stay within the store's limit: a value that would pass it is not
// stored, and a value replaced gives its bytes back.
TEST(OptionStoreValues, NamesAndValuesStayWithinTheLimit) {
    StorePtr s = make_store();
    // Each value is 20 MiB, or 20971520 bytes. Three fit within the limit together with their
    // names, and a fourth does not.
    const std::vector<std::uint8_t> big(std::size_t{20} << 20, 0x42);
    const auto bytes = static_cast<std::uint32_t>(big.size());
    EXPECT_EQ(optionRoom(s.get()), OPTION_HELD_LIMIT);
    setOption(s.get(), "A", big.data(), OPTTYPE_RAW, bytes);
    setOption(s.get(), "B", big.data(), OPTTYPE_RAW, bytes);
    setOption(s.get(), "C", big.data(), OPTTYPE_RAW, bytes);
    // An entry costs its value plus its name without a terminator, so a one-letter name adds 1.
    EXPECT_EQ(optionRoom(s.get()), OPTION_HELD_LIMIT - 3 * (std::uint64_t{bytes} + 1));
    setOption(s.get(), "D", big.data(), OPTTYPE_RAW, bytes); // 80 MiB: refused whole
    EXPECT_EQ(names_of(s.get()), "|A|B|C|");
    const std::uint64_t room = optionRoom(s.get());
    // The name takes one byte, so a value of room - 1 fills the store exactly. D was refused
    // because it needed bytes + 1, so room is at most bytes and this read stays inside big.
    setOption(s.get(), "E", big.data(), OPTTYPE_RAW,
              static_cast<std::uint32_t>(room - 1)); // exactly full
    EXPECT_EQ(optionRoom(s.get()), 0u);
    addOption(s.get(), "F", "x", kTextType, 0);
    EXPECT_EQ(names_of(s.get()), "|A|B|C|E|");
    // Replacing a value with a shorter one makes room; the limit counts what is held now.
    setOption(s.get(), "A", "x", kTextType, 0);
    // A gives back bytes + 1 and now costs 3: two for "x" with its zero and one for the name. That
    // leaves bytes - 2, or 20971518.
    EXPECT_EQ(optionRoom(s.get()), std::uint64_t{bytes} - 2);
    setOption(s.get(), "D", big.data(), OPTTYPE_RAW, bytes - 3);
    // The value is far above the helper's 4096-byte cap, so the helper reports its claimed size
    // instead of fetching it.
    EXPECT_EQ(value_of(s.get(), "D"), "<claims " + std::to_string(bytes - 3) + " bytes>");
    EXPECT_EQ(optionRoom(s.get()), 0u);
    EXPECT_EQ(optionRoom(nullptr), 0u);
}

TEST(OptionStoreValues, UnreadableOrMissingValuesAreNotStored) {
    GuardPages pages;
    StorePtr s = make_store();
    setOption(s.get(), "RAW", pages.none, OPTTYPE_RAW, 1);
    setOption(s.get(), "TEXT", pages.none, kTextType, 0);
    // A value whose last bytes, or a text whose zero, would lie past readable memory.
    std::memset(pages.writable, 'x', pages.page);
    // The first 4 of the 8 bytes are readable, so testing only the start of the range would
    // wrongly accept it.
    setOption(s.get(), "RAW_ACROSS", pages.none - 4, OPTTYPE_RAW, 8);
    setOption(s.get(), "TEXT_ACROSS", pages.writable, kTextType, 0);
    setOption(s.get(), "NULL", nullptr, kTextType, 0);
    setOption(s.get(), nullptr, "v", kTextType, 0);
    setOption(nullptr, "V", "v", kTextType, 0);
    addOption(nullptr, "V", "v", kTextType, 0);
    EXPECT_EQ(optionCount(s.get()), 0u);
    EXPECT_EQ(names_of(s.get()), "|");
}

TEST(OptionStoreFind, SizeProtocolAndRefusals) {
    GuardPages pages;
    StorePtr s = make_store();
    const std::uint8_t value[5] = {9, 8, 7, 6, 5};
    addOption(s.get(), "V", value, OPTTYPE_BYTE | OPTTYPE_ARRAY, 5);
    // The error slot is given a known value here and compared after all the cases, which shows
    // that neither successful nor refused finds change it.
    platform::error_slot_set(ERR_BAD_HEADER);

    // One call to findOption and what it must leave behind. The statuses are written as numbers,
    // pinning the values callers receive. With too little room, the type and needed size are still
    // reported but nothing is copied. A missing name or a null store sets the size to 0. An
    // unwritable buffer leaves the size alone and is refused even for a missing name, so that test
    // comes before the lookup.
    struct Case {
        const char *what;
        bool store, withBuffer, withSize, unwritable;
        const char *name;
        std::uint32_t capacity;
        std::uint32_t status, sizeAfter;
        bool typeWritten, copied;
    };
    const Case cases[] = {
        {"null buffer", true, false, true, false, "V", 100, 6, 5, true, false},
        {"zero capacity", true, true, true, false, "V", 0, 6, 5, true, false},
        {"one short", true, true, true, false, "V", 4, 6, 5, true, false},
        {"exact", true, true, true, false, "V", 5, 1, 5, true, true},
        {"roomy", true, true, true, false, "V", 64, 1, 5, true, true},
        {"missing", true, true, true, false, "W", 64, 5, 0, false, false},
        {"missing, no buffer", true, false, true, false, "", 64, 5, 0, false, false},
        {"unwritable", true, true, true, true, "V", 16, 36, 16, false, false},
        {"unwritable, missing", true, true, true, true, "W", 16, 36, 16, false, false},
        {"no store", false, true, true, false, "V", 64, 29, 0, false, false},
        {"no size", true, true, false, false, "V", 64, 29, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> own(64, '#');
        char *buffer = !c.withBuffer ? nullptr : c.unwritable ? pages.readOnly : own.data();
        // A marker value, so that a type left untouched can be told from one that was written.
        std::uint32_t type = 0xDEAD;
        std::uint32_t size = c.capacity;
        const std::uint32_t status = findOption(c.store ? s.get() : nullptr, c.name, buffer, &type,
                                                c.withSize ? &size : nullptr);
        EXPECT_EQ(status, c.status);
        if (c.withSize) {
            EXPECT_EQ(size, c.sizeAfter);
        }
        EXPECT_EQ(type, c.typeWritten ? (OPTTYPE_BYTE | OPTTYPE_ARRAY) : 0xDEADu);
        // The contents are compared only when own was really the buffer passed; the unwritable
        // cases pass the read-only page instead.
        if (c.withBuffer && !c.unwritable) {
            EXPECT_EQ(std::memcmp(own.data(), value, 5) == 0, c.copied);
            if (!c.copied) {
                // Catches a copy that starts although the whole value does not fit.
                EXPECT_EQ(own[0], '#');
            }
        }
    }
    EXPECT_EQ(platform::error_slot_get(), static_cast<std::uintptr_t>(ERR_BAD_HEADER));
}

TEST(OptionStoreList, SizeProtocolAndRefusals) {
    GuardPages pages;
    StorePtr s = make_store();
    std::uint32_t size = 0;
    EXPECT_EQ(listOptionNames(s.get(), nullptr, &size), STATUS_NO_ROOM);
    // An empty store still lists a single bar, which with the zero byte makes 2.
    EXPECT_EQ(size, 2u);
    char two[2] = {'#', '#'};
    EXPECT_EQ(listOptionNames(s.get(), two, &size), STATUS_OK);
    EXPECT_EQ(std::string(two, 2), std::string("|", 2));

    setOption(s.get(), "ALPHA", "\1", OPTTYPE_BOOL, 1);
    setOption(s.get(), "COLORTYPE", "\6", OPTTYPE_BYTE, 1);
    const std::string list = "|ALPHA|COLORTYPE|";
    std::string buffer(64, '#');
    // The list has 17 characters and needs 18 bytes. The refused call sets size to 18, which the
    // next call then uses as its capacity.
    size = static_cast<std::uint32_t>(list.size()); // one short of the zero byte
    EXPECT_EQ(listOptionNames(s.get(), buffer.data(), &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, list.size() + 1);
    EXPECT_EQ(buffer, std::string(64, '#'));
    EXPECT_EQ(listOptionNames(s.get(), buffer.data(), &size), STATUS_OK);
    EXPECT_EQ(size, list.size() + 1);
    EXPECT_STREQ(buffer.c_str(), list.c_str());
    size = 64;
    EXPECT_EQ(listOptionNames(s.get(), buffer.data(), &size), STATUS_OK);
    // This differs from findOption, which lowers a capacity of 64 to the 5 bytes of the value.
    EXPECT_EQ(size, 64u); // left as the caller passed it

    size = 64;
    EXPECT_EQ(listOptionNames(s.get(), pages.readOnly, &size), STATUS_BAD_BUFFER);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(listOptionNames(s.get(), buffer.data(), nullptr), STATUS_NO_OPTIONS);
    size = 64;
    EXPECT_EQ(listOptionNames(nullptr, buffer.data(), &size), STATUS_NO_OPTIONS);
    EXPECT_EQ(size, 0u);
}

TEST(OptionStoreFind, FindsUpTo65535EntriesAndNothingAbove) {
    StorePtr s = make_store();
    const std::uint8_t one = 1;
    char name[16];
    // Fills the store to the last count at which names can still be found. The five-digit names
    // all have the same length, which the list size below relies on.
    for (unsigned i = 0; i < OPTION_FIND_LIMIT; ++i) {
        std::snprintf(name, sizeof name, "N%05u", i);
        addOption(s.get(), name, &one, OPTTYPE_BYTE, 1);
    }
    ASSERT_EQ(optionCount(s.get()), 65535u);
    std::uint32_t size = 7;
    EXPECT_EQ(findOption(s.get(), "N00000", nullptr, nullptr, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(findOption(s.get(), "N65534", nullptr, nullptr, &size), STATUS_NO_ROOM);

    addOption(s.get(), "N00000", "\2", OPTTYPE_BYTE, 1); // still taken: N00000_0
    // When N00000_0 was added, the store held 65535 entries, so the search still worked and saw
    // the plain name as taken. This entry is the one that passes the limit.
    ASSERT_EQ(optionCount(s.get()), 65536u);
    for (const char *held : {"N00000", "N00000_0", "N65534"}) {
        std::uint32_t type = 0xDEAD;
        size = 7;
        // Beyond the limit even held names are refused, and unlike a missing name this leaves both
        // size and type untouched.
        EXPECT_EQ(findOption(s.get(), held, nullptr, &type, &size), STATUS_NOT_AVAILABLE) << held;
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(type, 0xDEADu);
    }
    // Every name now looks free, so an add lands on the plain name and replaces it.
    addOption(s.get(), "N00001", "\3", OPTTYPE_RAW, 1);
    // An unchanged count shows that N00001 was replaced; a numbered name would have made 65537.
    EXPECT_EQ(optionCount(s.get()), 65536u);
    size = 0;
    EXPECT_EQ(listOptionNames(s.get(), nullptr, &size), STATUS_NO_ROOM);
    // Listing still works above the find limit. One opening bar, 65535 names of 6 characters with
    // a bar each, and the 9 characters of "N00000_0|" make 458755, plus the zero byte.
    const std::uint32_t listLength = 1 + 65535 * 7 + std::strlen("N00000_0|");
    EXPECT_EQ(size, listLength + 1);
}

TEST(OptionStoreReferences, OnlyAMarkedReferenceIsAnsweredAsOne) {
    StorePtr s = make_store();
    // The arguments are the length of the data and its place in the file. The reference itself
    // takes 12 bytes whatever length it describes.
    const auto ref30 = file_ref(30, 1000);
    const auto ref5 = file_ref(5, 1000);
    addOption(s.get(), "PNG_zzZz", ref30.data(), kRefType, 12, ValueKind::FileReference);
    addOption(s.get(), "PNG_small", ref5.data(), kRefType, 12, ValueKind::FileReference);

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(findOption(s.get(), "PNG_zzZz", nullptr, &type, &size), STATUS_NO_ROOM);
    // The size reported is that of the data described, 30, and not the 12 bytes stored, so the
    // caller can provide a buffer for the data itself.
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(type, kRefType);
    std::vector<std::uint8_t> buffer(30, 0xEE);
    size = 29;
    EXPECT_EQ(findOption(s.get(), "PNG_zzZz", buffer.data(), nullptr, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(buffer[0], 0xEE);
    // Success for a reference is signalled by this special status instead of STATUS_OK. The size
    // is 30 from the refused call above.
    EXPECT_EQ(findOption(s.get(), "PNG_zzZz", buffer.data(), nullptr, &size), OPTION_FILE_REF_MAGIC);
    EXPECT_EQ(size, 30u);
    EXPECT_TRUE(std::equal(ref30.begin(), ref30.end(), buffer.begin()));
    // Only the 12 reference bytes are written; the rest of the caller's 30-byte buffer stays as it
    // was.
    EXPECT_EQ(buffer[12], 0xEE);

    size = 11; // a reference needs room for itself even when its data is shorter
    EXPECT_EQ(findOption(s.get(), "PNG_small", buffer.data(), nullptr, &size), STATUS_NO_ROOM);
    // The room needed is the larger of the data length and the reference: 5 against 12 gives 12.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(findOption(s.get(), "PNG_small", buffer.data(), nullptr, &size), OPTION_FILE_REF_MAGIC);

    // The same bytes from a writer that did not mark them, as a text or a short chunk would
    // carry them, are the option's own value.
    std::vector<std::uint8_t> planted = file_ref(0x64636261, 0x68676665); // "abcdefgh"
    // The two numbers were chosen to contain no zero byte, so the text runs on through "tail" and
    // is measured as 12 + 5 = 17 bytes.
    for (char c : {'t', 'a', 'i', 'l', '\0'})
        planted.push_back(static_cast<std::uint8_t>(c));
    addOption(s.get(), "Comment", planted.data(), kTextType, 0);
    addOption(s.get(), "PNG_abCd", ref30.data(), OPTTYPE_ARRAY | OPTTYPE_RAW, 12);
    // Marked as a reference but only 8 bytes long, so it is answered as a plain value. The name is
    // already taken, which puts it under PNG_abCd_0.
    addOption(s.get(), "PNG_abCd", ref30.data(), kRefType, 8, ValueKind::FileReference);
    const std::string ownText(reinterpret_cast<const char *>(planted.data()), planted.size());
    EXPECT_EQ(value_of(s.get(), "Comment"), ownText);
    EXPECT_EQ(value_of(s.get(), "PNG_abCd"), std::string(ref30.begin(), ref30.end()));
    EXPECT_EQ(value_of(s.get(), "PNG_abCd_0"), std::string(ref30.begin(), ref30.begin() + 8));
}

} // namespace
} // namespace kx
