#include "info_report.h"

#include <memory>

#include "decode.h"
#include "info.h"
#include "plugin.h"

namespace kxpy {
namespace {

std::unique_ptr<pngdib::Plugin> &info_plugin() {
    static std::unique_ptr<pngdib::Plugin> plugin;
    return plugin;
}

} // namespace

bool load_info_plugin(const std::string &pluginPath, std::string &error) {
    info_plugin() = pngdib::load_plugin(pluginPath, error);
    return info_plugin() != nullptr;
}

bool info_json(const std::string &path, std::string &json, std::string &error) {
    pngdib::ImageReport report;
    if (!pngdib::collect_report(*info_plugin(), path, report, error))
        return false;
    json = pngdib::report_json(report);
    return true;
}

bool info_json(std::span<const std::uint8_t> bytes, std::string &json, std::string &error) {
    pngdib::ImageReport report;
    // The name under which pngdib's reading takes the bytes; the module reports no file.
    if (!pngdib::collect_report(*info_plugin(), "(bytes)", bytes, report, error))
        return false;
    json = pngdib::report_json(report);
    return true;
}

bool decode_to_bmp(const std::string &input, const std::string &output, std::uint64_t &pixels,
                   std::string &error) {
    pngdib::DecodeRequest request;
    request.input = input;
    request.output = output;
    const pngdib::DecodeResult result = pngdib::decode_image(*info_plugin(), request);
    error = result.error;
    pixels = std::uint64_t{result.width} * result.height;
    return result.ok;
}

} // namespace kxpy
