// The PNG files of the conformance suite and of other folders, found once for every test.
#pragma once

#include <filesystem>
#include <vector>

namespace kxtest {

// The .png files of `dir`, sorted; none when it is not a folder.
std::vector<std::filesystem::path> png_files_in(const std::filesystem::path &dir);

// The suite's files that are meant to decode, its broken ones (their names begin with 'x'), or
// all of them; sorted, and none without the suite.
enum class SuiteFiles { Decodable, Broken, All };
std::vector<std::filesystem::path> suite_files(SuiteFiles which);

} // namespace kxtest
