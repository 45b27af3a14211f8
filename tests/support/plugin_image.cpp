/*
 * Runs one image through the plug-in's C entry points and copies what they return into vectors and
 * strings. init obtains the file and the handle that the other calls pass on. build_dib fills
 * dib_, which supplies the default stride in read_expecting and the row count in decode_all, so it
 * has to run before either value is used. Status checks here are non-fatal gtest expectations, so
 * a failed step is reported and the sequence continues.
 */
#include "plugin_image.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "le_bytes.h"

namespace kxtest {

PluginImage::PluginImage(std::vector<uint8_t> file, uint32_t startOffset)
    : host_(std::move(file)), startOffset_(startOffset) {}

PluginImage::~PluginImage() { close(); }

int32_t PluginImage::init() {
    file_ = host_.open_file();
    return KXDLinit_image(host_.file_name(), &handle_, file_, startOffset_, nullptr, host_.io());
}

int32_t PluginImage::build_dib() {
    const int32_t status = KXDLbuildDIBhead(handle_, info_);
    uint8_t *block = nullptr;
    // The record is a plain byte array, so the pointer is copied out bytewise; a cast could read
    // it misaligned.
    std::memcpy(&block, info_ + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
    // Without a block dib_ keeps its earlier contents, and the status alone tells the caller what
    // happened.
    if (!block)
        return status;
    dib_.width = le32(block + 4);
    dib_.height = le32(block + 8);
    dib_.bitCount = block[14] | block[15] << 8;
    dib_.colorCount = le32(block + 32);
    // The sum is taken in 64 bits so a huge width cannot wrap it. Five pixels of 24 bits: (120 +
    // 31) / 32 * 4 = 16 bytes.
    dib_.stride = static_cast<uint32_t>((uint64_t{dib_.width} * dib_.bitCount + 31) / 32 * 4);
    // 44 is the 40-byte header plus the 4 zero bytes after the colour table; 256 colours make 1068
    // bytes.
    dib_.block.assign(block, block + 44 + 4 * size_t{dib_.colorCount});
    std::free(block);
    const uint8_t *none = nullptr;
    // Clearing the field after the free keeps a later build_dib from picking up the freed pointer
    // if the call leaves the field untouched.
    std::memcpy(info_ + KX_IMAGE_INFO_DIB_HEADER, &none, sizeof none);
    return status;
}

int32_t PluginImage::open() { return KXDLopen(handle_); }
int32_t PluginImage::close_keep() { return KXDLclose_keep(handle_); }
int32_t PluginImage::set_row(uint32_t row) { return KXDLset_row(handle_, row); }

std::vector<uint8_t> PluginImage::read(uint32_t rows, uint32_t stride, uint32_t sourceOffset) {
    return read_expecting(STATUS_OK, rows, stride, sourceOffset);
}

std::vector<uint8_t> PluginImage::read_expecting(int32_t status, uint32_t rows, uint32_t stride,
                                                 uint32_t sourceOffset) {
    if (stride == 0)
        stride = dib_.stride;
    std::vector<uint8_t> buffer(size_t{rows} * stride);
    // The buffer is returned even when the status differs, so a test can still inspect the rows
    // that were delivered.
    EXPECT_EQ(KXDLread_rows(handle_, buffer.data(), rows, stride, sourceOffset, nullptr), status);
    return buffer;
}

std::vector<uint8_t> PluginImage::decode_all() {
    EXPECT_EQ(init(), STATUS_OK);
    EXPECT_EQ(build_dib(), STATUS_OK);
    EXPECT_EQ(open(), STATUS_OK);
    return read(dib_.height);
}

void PluginImage::close() {
    if (handle_) {
        EXPECT_EQ(KXDLclose_image(handle_), STATUS_OK);
        // A null handle turns a second close into a no-op, so the destructor may follow an
        // explicit close.
        handle_ = nullptr;
    }
}

std::string PluginImage::option_names() {
    uint32_t size = 0;
    // The first call has no buffer and is expected to answer STATUS_NO_ROOM with the size needed.
    if (KXDLOptionNames(handle_, nullptr, &size) != STATUS_NO_ROOM)
        return "";
    std::string names(size, '\0');
    if (KXDLOptionNames(handle_, names.data(), &size) != STATUS_OK)
        return "";
    names.resize(std::strlen(names.c_str()));
    return names;
}

std::vector<uint8_t> PluginImage::option(const std::string &name, uint32_t *type, int32_t *status) {
    uint32_t size = 0, t = 0;
    int32_t s = KXDLOptionValue(handle_, name.c_str(), nullptr, &t, &size);
    std::vector<uint8_t> value;
    if (s == STATUS_NO_ROOM) {
        value.resize(size);
        s = KXDLOptionValue(handle_, name.c_str(), value.data(), &t, &size);
        // The second call may change size, so the vector is cut to it; a failure leaves the value
        // empty.
        value.resize(s == STATUS_OK ? size : 0);
    }
    if (type)
        *type = t;
    if (status)
        *status = s;
    return value;
}

std::string PluginImage::text_option(const std::string &name) {
    const std::vector<uint8_t> v = option(name);
    // Going through c_str() ends the text at its first zero byte.
    return std::string(v.begin(), v.end()).c_str();
}

void expect_handle_refused(ImageHandle handle) {
    unsigned char info[KX_IMAGE_INFO_MIN_SIZE];
    std::memset(info, 0xAB, sizeof info);
    unsigned char rows[64];
    std::memset(rows, 0xCD, sizeof rows);
    char names[16] = "untouched";
    uint32_t size = sizeof names;
    uint32_t type = 77;

    EXPECT_EQ(KXDLclose_image(handle), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLopen(handle), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLclose_keep(handle), STATUS_BAD_HANDLE);
    // Two rows of 32 bytes span the whole rows buffer, so a write anywhere in the request would
    // show in the check below.
    EXPECT_EQ(KXDLread_rows(handle, rows, 2, 32, 0, nullptr), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLset_row(handle, 0), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLbuildDIBhead(handle, info), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLimg_name(handle), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLOptionNames(handle, names, &size), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLOptionValue(handle, "EXTENSION", names, &type, &size), STATUS_BAD_HANDLE);
    EXPECT_EQ(KXDLset_ext(handle, "png"), STATUS_OK);

    for (unsigned char b : info)
        ASSERT_EQ(b, 0xAB);
    for (unsigned char b : rows)
        ASSERT_EQ(b, 0xCD);
    EXPECT_STREQ(names, "untouched");
    EXPECT_EQ(size, sizeof names);
    EXPECT_EQ(type, 77u);
    char text[64];
    // The text must still be that of the bad handle although the KXDLset_ext call just before
    // succeeded.
    KXDLerror_string(text, sizeof text);
    EXPECT_STREQ(text, "Invalid image handle.");
}

} // namespace kxtest
