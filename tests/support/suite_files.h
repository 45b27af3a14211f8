// The PNG files the tests read, found once for every test: the conformance files (the
// project's own set, which the build writes, and the PNG suite's where it is at hand) and the
// corpus of real-world files where it is at hand.
#pragma once

#include <filesystem>
#include <vector>

namespace kxtest {

// The .png files of `dir`, sorted; none when it is not a folder.
std::vector<std::filesystem::path> png_files_in(const std::filesystem::path &dir);

// The conformance files meant to decode, the broken ones (their names begin with 'x'), or all
// of them, sorted by path. The project's set is always among them: a build that has not written
// it fails the test that asks (it throws).
enum class SuiteFiles { Decodable, Broken, All };
std::vector<std::filesystem::path> suite_files(SuiteFiles which);

// The project's set alone, and the PNG suite's files alone (none without the suite).
std::vector<std::filesystem::path> conformance_set_files();
std::vector<std::filesystem::path> png_suite_files();

// The corpus's files; none without the corpus.
std::vector<std::filesystem::path> corpus_files();

} // namespace kxtest
