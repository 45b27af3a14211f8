// The option queries on a record set up by hand: values held in the store, and values fetched
// from the file through the host's callbacks with the host's position put back.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file_ref.h"
#include "options/queries.h"
#include "options/store.h"
#include "platform/platform.h"

namespace kx {
namespace {

// Stored with the references below and expected back unchanged, whether the fetch succeeds or
// fails.
constexpr std::uint32_t kRefType = OPTTYPE_ARRAY | OPTTYPE_IN_FILE | OPTTYPE_RAW;

// A file in memory behind the host's callbacks, with a seek that can be made to fail.
struct MemFile {
    std::vector<std::uint8_t> bytes;
    std::uint32_t pos = 0;
    int seeks = 0;
    int failSeekNumber = 0; // the n-th seek (1-based) fails; 0 for none
};

std::uint32_t KXAPI mem_read(HostFile file, void *buffer, std::uint32_t count) {
    auto *f = static_cast<MemFile *>(file);
    // Checked before the subtraction, which would wrap for a position past the end, such as 500 in
    // a file of 100 bytes.
    if (f->pos >= f->bytes.size())
        return 0;
    const auto left = static_cast<std::uint32_t>(f->bytes.size() - f->pos);
    const std::uint32_t n = count < left ? count : left;
    std::memcpy(buffer, f->bytes.data() + f->pos, n);
    f->pos += n;
    return n;
}

// A relative seek by 0 reports the position without moving it. A seek made to fail still counts
// but leaves the position alone.
std::uint32_t KXAPI mem_seek(HostFile file, std::uint32_t position, std::uint32_t origin) {
    auto *f = static_cast<MemFile *>(file);
    // The count is raised before the comparison, so the first seek is number 1 and a
    // failSeekNumber of 0 matches none.
    if (++f->seeks == f->failSeekNumber)
        return KX_SEEK_FAILED;
    f->pos = origin == KX_SEEK_CUR ? f->pos + position : position;
    return f->pos;
}

const HostIoTable kMemIo = {nullptr, nullptr, mem_read, nullptr, mem_seek};

// Builds a zeroed record with just the host callbacks, the file and an option store set. The 100
// file bytes all differ, so a fetch from the wrong offset shows up in the comparison.
class OptionQueries : public ::testing::Test {
protected:
    OptionQueries() {
        for (int i = 0; i < 100; ++i)
            file.bytes.push_back(static_cast<std::uint8_t>(0xA0 ^ i));
        file.pos = 17; // as if a row read stood inside an image-data chunk
        img.io = &kMemIo;
        img.file = &file;
        img.options = createOptionStore();
    }
    ~OptionQueries() override { destroyOptionStore(img.options); }

    // The 12 is the size of the reference itself; `length` is that of the data it points to. The
    // FileReference kind is what has a query fetch from the file, not the bytes' own pattern.
    void add_reference(const char *name, std::uint32_t length, std::uint32_t position) {
        const auto ref = file_ref(length, position);
        addOption(img.options, name, ref.data(), kRefType, 12, ValueKind::FileReference);
    }
    std::vector<std::uint8_t> file_bytes(std::uint32_t from, std::uint32_t count) const {
        return {file.bytes.begin() + from, file.bytes.begin() + from + count};
    }

    MemFile file;
    PngImage img{};
};

TEST_F(OptionQueries, StoredValueUnderTheSizeProtocol) {
    addOption(img.options, "EXTENSION", "PNG", OPTTYPE_TEXT, 0);
    std::uint32_t type = 0, size = 0;
    // With no buffer the call reports the room needed: three letters and the closing zero make 4.
    // That size is then passed on to the next call.
    EXPECT_EQ(option_value(img, "EXTENSION", nullptr, &type, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, OPTTYPE_TEXT);
    char buffer[4] = {};
    EXPECT_EQ(option_value(img, "EXTENSION", buffer, nullptr, &size), STATUS_OK);
    EXPECT_EQ(std::string(buffer, 4), std::string("PNG", 4));

    // The slot is filled beforehand to show that an unknown name leaves the last error as it was.
    // The type is untouched too, while the size drops to 0.
    platform::error_slot_set(ERR_OPEN);
    size = 4;
    type = 0xDEAD;
    EXPECT_EQ(option_value(img, "NOPE", buffer, &type, &size), STATUS_NOT_AVAILABLE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, 0xDEADu);
    EXPECT_EQ(platform::error_slot_get(), static_cast<std::uintptr_t>(ERR_OPEN));

    size = 0;
    EXPECT_EQ(option_names(img, nullptr, &size), STATUS_NO_ROOM);
    std::string list(size, '#');
    EXPECT_EQ(option_names(img, list.data(), &size), STATUS_OK);
    EXPECT_STREQ(list.c_str(), "|EXTENSION|");
    EXPECT_EQ(file.seeks, 0);
}

TEST_F(OptionQueries, ValueInTheFileIsReadAndThePositionRestored) {
    add_reference("PNG_prVt", 30, 40);
    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(option_value(img, "PNG_prVt", nullptr, &type, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(type, kRefType);
    // The size and type come from the stored reference, so asking for them does not move the file.
    EXPECT_EQ(file.seeks, 0);

    std::vector<std::uint8_t> buffer(30, 0xEE);
    type = 0;
    EXPECT_EQ(option_value(img, "PNG_prVt", buffer.data(), &type, &size), STATUS_OK);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(type, kRefType); // still marked as held in the file
    EXPECT_EQ(buffer, file_bytes(40, 30));
    EXPECT_EQ(file.pos, 17u);

    // Asked again later, it is read again from the file as it stands.
    file.bytes[40] = 0x55;
    // A second position, different from the fixture's 17, shows that the query puts back whatever
    // it found.
    file.pos = 63;
    EXPECT_EQ(option_value(img, "PNG_prVt", buffer.data(), nullptr, &size), STATUS_OK);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(file.pos, 63u);
}

// The buffer must hold the larger of the value and its 12-byte reference. Room for 5 is refused
// with 12 as the size needed; after the fetch the size is the value's own 5.
TEST_F(OptionQueries, ShortValueInTheFileNeedsRoomForTheReference) {
    add_reference("PNG_tiny", 5, 90);
    std::uint32_t size = 5;
    std::vector<std::uint8_t> buffer(12, 0xEE);
    EXPECT_EQ(option_value(img, "PNG_tiny", buffer.data(), nullptr, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(option_value(img, "PNG_tiny", buffer.data(), nullptr, &size), STATUS_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 5), file_bytes(90, 5));
}

// A failed fetch leaves the reference in the buffer, overwritten by whatever data arrived. For 20
// bytes at 92, the file gives 8, so the buffer holds those 8, the reference's last 4 and 8 filler
// bytes.
TEST_F(OptionQueries, FailedFetchesGiveReadError) {
    struct Case {
        const char *what;
        std::uint32_t length, position;
        int failSeekNumber;
        std::uint32_t delivered; // data bytes the read places before coming up short
    };
    // The first seek asks for the current position and the second goes to the data, which is why
    // failing number 1 or 2 gives the last two cases.
    const Case cases[] = {
        {"beyond the end", 20, 500, 0, 0},
        {"runs past the end", 20, 92, 0, 8},
        {"position not told", 20, 10, 1, 0},
        {"seek refused", 20, 10, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case's description doubles as the option name, so the cases do not share an entry in
        // the store.
        add_reference(c.what, c.length, c.position);
        // Restarted so that failSeekNumber counts from this case's own query.
        file.seeks = 0;
        file.failSeekNumber = c.failSeekNumber;
        platform::error_slot_set(ERR_NONE);
        std::vector<std::uint8_t> buffer(c.length, 0xEE);
        std::uint32_t type = 0, size = c.length;
        EXPECT_EQ(option_value(img, c.what, buffer.data(), &type, &size), STATUS_READ_ERROR);
        EXPECT_EQ(platform::error_slot_get(), static_cast<std::uintptr_t>(ERR_READ));
        EXPECT_EQ(size, c.length);
        EXPECT_EQ(type, kRefType);
        std::vector<std::uint8_t> expected = file_ref(c.length, c.position);
        expected.resize(c.length, 0xEE);
        std::copy_n(file.bytes.begin() + c.position, c.delivered, expected.begin());
        EXPECT_EQ(buffer, expected);
        // Puts the next case back at the fixture's position, wherever this failure left the file.
        file.pos = 17;
    }
}

TEST_F(OptionQueries, MarkerBytesFromTheFileAreDeliveredAsThemselves) {
    // A short unknown chunk that begins like a reference to 16 bytes at the file's start, and
    // a text chunk that begins like one (a text holds no zero byte, so its fields are text).
    std::vector<std::uint8_t> chunk = file_ref(16, 0);
    // The marker claims 16 bytes but the value has 15, so a query that followed it would give
    // another size and other bytes.
    chunk.resize(15, 0x77);
    std::vector<std::uint8_t> text = file_ref(0x20202020, 0x21212121);
    for (char c : {'h', 'i', '\0'})
        text.push_back(static_cast<std::uint8_t>(c));
    // Neither option is added with the FileReference kind or the in-file type bit, so both values
    // must come back byte for byte without a seek.
    addOption(img.options, "PNG_evIl", chunk.data(), OPTTYPE_ARRAY | OPTTYPE_RAW, 15);
    addOption(img.options, "Comment", text.data(), OPTTYPE_TEXT, 0);
    for (const auto &[name, value] : {std::pair{"PNG_evIl", chunk}, std::pair{"Comment", text}}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> buffer(value.size(), 0xEE);
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        EXPECT_EQ(option_value(img, name, buffer.data(), nullptr, &size), STATUS_OK);
        EXPECT_EQ(size, value.size());
        EXPECT_EQ(buffer, value);
    }
    EXPECT_EQ(file.seeks, 0);
    EXPECT_EQ(file.pos, 17u);
}

TEST_F(OptionQueries, NoStoreAnswersNoOptions) {
    destroyOptionStore(img.options);
    // Cleared because the fixture's destructor passes this pointer to destroyOptionStore again.
    img.options = nullptr;
    std::uint32_t size = 10;
    char buffer[10];
    // A record without a store has a status of its own, distinct from that of an unknown name, and
    // both queries set the size to 0.
    EXPECT_EQ(option_value(img, "EXTENSION", buffer, nullptr, &size), STATUS_NO_OPTIONS);
    EXPECT_EQ(size, 0u);
    size = 10;
    EXPECT_EQ(option_names(img, buffer, &size), STATUS_NO_OPTIONS);
    EXPECT_EQ(size, 0u);
}

} // namespace
} // namespace kx
