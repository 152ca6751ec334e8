#include "test_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

struct FuzzInput {
    std::string kind;
    fs::path path;
};

// Listed when the test program starts, so a file added to either folder is
// replayed without configuring the build again.
std::vector<FuzzInput> inputsIn(const std::string& kind, const fs::path& folder)
{
    std::vector<FuzzInput> inputs;
    if (!fs::is_directory(folder))
        return inputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            inputs.push_back({kind, entry.path()});
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const FuzzInput& a, const FuzzInput& b) { return a.path < b.path; });
    return inputs;
}

std::vector<FuzzInput> allInputs()
{
    std::vector<FuzzInput> inputs = inputsIn("seed", VARNO_FUZZ_CORPUS_DIR);
    const std::vector<FuzzInput> crashes = inputsIn("found", VARNO_FUZZ_CRASHES_DIR);
    inputs.insert(inputs.end(), crashes.begin(), crashes.end());
    return inputs;
}

class CommandParserCorpus : public ::testing::TestWithParam<FuzzInput> {};

// The fuzz target's own checks trap; here a trap or a sanitizer report ends
// the case that fed the input.
TEST_P(CommandParserCorpus, ReplaysWithoutFault)
{
    std::ifstream file(GetParam().path, std::ios::binary);
    ASSERT_TRUE(file) << GetParam().path;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CommandParserCorpus, ::testing::ValuesIn(allInputs()),
    [](const ::testing::TestParamInfo<FuzzInput>& info) {
        return varno_test::testName({info.param.kind, info.param.path.filename().string()});
    });

// An empty or misplaced seed folder would leave nothing to replay.
TEST(CommandParserCorpusFolder, HoldsSeeds)
{
    EXPECT_FALSE(inputsIn("seed", VARNO_FUZZ_CORPUS_DIR).empty()) << VARNO_FUZZ_CORPUS_DIR;
}

} // namespace
