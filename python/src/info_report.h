// The module's seam to pngdib's `info`: the same description and option decoding as
// `pngdib info --json`, from the same code.
#pragma once

#include <string>

namespace kxpy {

// Loads pngdib's binding of the plug-in at `pluginPath`; once, before any report.
bool load_info_plugin(const std::string &pluginPath, std::string &error);

// The JSON document `pngdib info --json PATH` prints; false with `error` when the file cannot
// be described.
bool info_json(const std::string &path, std::string &json, std::string &error);

} // namespace kxpy
