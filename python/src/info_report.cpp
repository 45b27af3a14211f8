/*
 * Runs pngdib's own report and BMP code over the module's plug-in, handing back a bool and filling
 * output parameters; JSON is made only from a report that was collected successfully.
 */
#include "info_report.h"

#include "decode.h"
#include "info.h"

namespace kxpy {

bool info_json(const pngdib::Plugin &plugin, const std::string &path, std::string &json,
               std::string &error) {
    pngdib::ImageReport report;
    if (!pngdib::collect_report(plugin, path, report, error))
        return false;
    json = pngdib::report_json(report);
    return true;
}

bool info_json(const pngdib::Plugin &plugin, std::span<const std::uint8_t> bytes, std::string &json,
               std::string &error) {
    pngdib::ImageReport report;
    // The name under which pngdib's reading takes the bytes; the module reports no file.
    if (!pngdib::collect_report(plugin, "(bytes)", bytes, report, error))
        return false;
    json = pngdib::report_json(report);
    return true;
}

bool decode_to_bmp(const pngdib::Plugin &plugin, const std::string &input,
                   const std::string &output, std::uint64_t &pixels, std::string &error) {
    pngdib::DecodeRequest request;
    request.input = input;
    request.output = output;
    // Error text and pixel count are copied whether or not decoding succeeded, so callers must
    // test the returned bool first.
    const pngdib::DecodeResult result = pngdib::decode_image(plugin, request);
    error = result.error;
    // Widened before multiplying: 70000 x 70000 is 4900000000, more than 32 bits hold.
    pixels = std::uint64_t{result.width} * result.height;
    return result.ok;
}

} // namespace kxpy
