/*
 * Carries one image through the plug-in's calls and keeps what they need between them: the open
 * file, the image handle and the DIB block. The order is load, open, build_dib, then read_rows;
 * option queries need only a successful load. Each step hands its failure back as text, and load
 * also records which stage failed. release gives back the handle, the file and the block, both on
 * destruction and at the start of a new load.
 */
#include "image.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file_host.h"
#include "os.h"

namespace pngdib {
namespace fs = std::filesystem;

namespace {

// Assembles a little-endian value, so bytes 28 00 00 00 (hex) give 40. The top byte is widened to
// unsigned before its shift, because 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t get32(const std::uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// Why `path` cannot be read as an input, or "" when it looks readable (an input held in
// memory, such as "-", standard input, is read to find out).
std::string input_problem(const std::string &path) {
    if (is_held(path))
        return "";
    std::error_code ec;
    fs::file_status status = fs::status(os::to_path(path), ec);
    if (ec || !fs::exists(status))
        return "no such file";
    if (fs::is_directory(status))
        return "is a directory";
    // Only a regular file has a size to test; another kind counts as 0. If the size query fails,
    // the limit is skipped and opening the file decides.
    std::uintmax_t bytes = fs::is_regular_file(status) ? fs::file_size(os::to_path(path), ec) : 0;
    if (!ec && bytes > kMaxInputBytes)
        return "the file is " + std::to_string(bytes) +
               " bytes; the plug-in's 32-bit file positions reach only files below 2 GiB";
    return "";
}

// 29 bytes are the 8-byte signature, the chunk's length and type (4 each) and the 13 bytes of IHDR
// data. The type therefore stands at 12 and the data at 16. Fewer bytes, or another first chunk,
// give a default header.
PngHeader parse_header(const std::uint8_t *bytes, std::uint32_t n) {
    if (n < 29 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return PngHeader{};
    return ihdr_fields(bytes + 16);
}

std::string status_text(int32_t status) { return "status " + std::to_string(status); }

} // namespace

PluginImage::~PluginImage() { release(); }

// The image goes first, because closing it may close the file through the callback table. The file
// is then closed only if this thread's list still has it, which prevents a second close. That list
// is per thread, so release must run on the thread that called load. The members are nulled so
// that a repeated call finds neither image nor file to close.
void PluginImage::release() {
    if (image_)
        plugin_.close_image(image_); // closes the file if the plug-in still holds it
    image_ = nullptr;
    if (file_)
        host_close_if_open(file_);
    file_ = nullptr;
    os::release_dib_block(const_cast<std::uint8_t *>(dib_.block));
    dib_.block = nullptr;
}

bool PluginImage::load(const std::string &path, std::string &error) {
    release();
    // Set ahead of each stage, so that an early return already carries the right kind of failure.
    failure_ = LoadFailure::Input;
    if (std::string why = input_problem(path); !why.empty()) {
        error = why;
        return false;
    }
    file_ = host_open(path, &error);
    if (!file_)
        return false;
    std::uint8_t start[29] = {};
    // The peek leaves the file at its start again, where init_image receives it. Fewer than 8
    // bytes cannot hold a signature, so verify_img is not asked about them.
    std::uint32_t got = host_peek(file_, start, sizeof start);
    if (got < 8 || !plugin_.verify_img(start)) {
        failure_ = LoadFailure::NotPng;
        error = "not a PNG file (it does not start with the PNG signature)";
        return false;
    }
    failure_ = LoadFailure::Plugin;
    header_ = parse_header(start, got);

    ImageHandle image = nullptr;
    int32_t status = plugin_.init_image(path.c_str(), &image, file_, 0, nullptr, &file_host());
    if (status != STATUS_OK || !image) {
        std::string message = plugin_.last_error();
        error = "the plug-in cannot read it: ";
        if (!message.empty())
            error.append(message).append(" ");
        error.append("(").append(status_text(status)).append(")");
        return false;
    }
    // Stored only on success: after a refusal image_ stays null, and release then has just the
    // file to close.
    image_ = image;
    failure_ = LoadFailure::None;
    return true;
}

bool PluginImage::open(std::string &error) {
    int32_t status = plugin_.open(image_);
    if (status == STATUS_OK)
        return true;
    error = "cannot open the image data: " + plugin_.last_error() + " (" + status_text(status) + ")";
    return false;
}

bool PluginImage::build_dib(std::string &error) {
    int32_t status = plugin_.build_dib_head(image_, imageInfo_);
    void *block = nullptr;
    // The record is raw bytes, so the pointer is copied out of it. This happens before the status
    // is judged, so that a block left by a failed call is still owned here and gets freed.
    std::memcpy(&block, imageInfo_ + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
    // A different pointer means the previous block was replaced and must be freed; the same
    // pointer must be kept, or dib_ would refer to freed memory.
    if (block != dib_.block) {
        os::release_dib_block(const_cast<std::uint8_t *>(dib_.block));
        dib_.block = static_cast<const std::uint8_t *>(block);
    }
    if (status != STATUS_OK || !dib_.block) {
        error = "the plug-in could not build the DIB header: out of memory (" +
                status_text(status) + ")";
        return false;
    }
    const std::uint8_t *h = dib_.block;
    dib_.width = get32(imageInfo_ + KX_IMAGE_INFO_WIDTH);
    dib_.height = get32(imageInfo_ + KX_IMAGE_INFO_HEIGHT);
    dib_.bitCount = static_cast<std::uint16_t>(h[14] | h[15] << 8);
    dib_.xPelsPerMeter = static_cast<std::int32_t>(get32(h + 24));
    dib_.yPelsPerMeter = static_cast<std::int32_t>(get32(h + 28));
    dib_.colours = get32(h + 32);
    // The offsets used above hold only for a 40-byte BITMAPINFOHEADER. The limit of 256 colours
    // bounds the table to 1024 bytes, so header_bytes() is at most 1064. On failure the other dib_
    // fields are already filled and must not be used.
    if (get32(h) != 40 || dib_.colours > 256) {
        error = "the plug-in returned a DIB header pngdib does not understand";
        return false;
    }
    return true;
}

int32_t PluginImage::read_rows(void *buffer, std::uint32_t rows, std::uint32_t stride) {
    return plugin_.read_rows(image_, buffer, rows, stride, 0, nullptr);
}

// Asks twice: first without a buffer to learn the size, then with one of that size. False means
// only that the option does not exist; a value that cannot be fetched returns true with `error`
// set and no data, so a listing can still show it.
bool PluginImage::option(const std::string &name, OptionValue &out) const {
    out = OptionValue{};
    out.name = name;
    std::uint32_t size = 0;
    int32_t status = plugin_.option_value(image_, name.c_str(), nullptr, &out.type, &size);
    if (status == STATUS_NOT_AVAILABLE)
        return false;
    if (status != STATUS_NO_ROOM && status != STATUS_OK) {
        out.error = "cannot be read (" + status_text(status) + ")";
        return true;
    }
    out.data.assign(size, 0);
    status = plugin_.option_value(image_, name.c_str(), out.data.data(), &out.type, &size);
    if (status != STATUS_OK) {
        std::string message = status == STATUS_READ_ERROR ? plugin_.last_error() : "";
        out.error = (message.empty() ? std::string("cannot be read") : message) + " (" +
                    status_text(status) + ")";
        out.data.clear();
        return true;
    }
    // The second call may report another size; the smaller one counts, so no bytes are added that
    // were never fetched.
    out.data.resize(std::min<std::size_t>(size, out.data.size()));
    return true;
}

std::vector<OptionValue> PluginImage::options() const {
    std::vector<OptionValue> list;
    std::uint32_t size = 0;
    if (plugin_.option_names(image_, nullptr, &size) != STATUS_NO_ROOM || size == 0)
        return list;
    std::string names(size, '\0');
    if (plugin_.option_names(image_, names.data(), &size) != STATUS_OK)
        return list;
    names.resize(std::strlen(names.c_str()));
    // "|A|B|...|": each name stands between two bars.
    std::size_t at = names.find('|');
    while (at != std::string::npos) {
        std::size_t next = names.find('|', at + 1);
        if (next == std::string::npos)
            break;
        OptionValue value;
        if (option(names.substr(at + 1, next - at - 1), value))
            list.push_back(std::move(value));
        // The closing bar also opens the next name: in "|A|B|" the bars at 0 and 2 give A, those
        // at 2 and 4 give B, and the search after 4 ends the loop.
        at = next;
    }
    return list;
}

bool PluginImage::interlaced() const {
    // The plug-in records "INTERLACE" for any interlace method but 0; the header the host read
    // itself says the same when the plug-in records no options.
    OptionValue value;
    if (option("INTERLACE", value) && !value.data.empty() && value.data[0] != 0)
        return true;
    return header_.present && header_.interlace != 0;
}

} // namespace pngdib
