// The bundled example archive and what packsplit makes of it.
#include <gtest/gtest.h>

#include <string>

#include "packsplit/packsplit_run.h"
#include "support/sample_archive.h"
#include "support/test_helpers.h"

namespace {

const std::string sample_path = std::string(SOURCE_DIR) + "/examples/archive/sample.dat";

// The bundled file must be what the builder makes (tests/programs/
// write_sample_archive writes it afresh after a change to the builder).
TEST(SampleArchive, BundledFileIsWhatTheBuilderMakes) {
    EXPECT_EQ(read_file_bytes(sample_path), build_sample_archive());
}

TEST(SampleArchive, ExtractsToEveryExpectedFile) {
    scoped_temp_dir dir;
    run_result r = run_in_process(run_packsplit, {"packsplit", sample_path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected_names;
    for (const auto& output : sample_archive_outputs()) {
        expected_names.push_back(output.file);
        ASSERT_TRUE(file_exists(output.file)) << output.file;
        EXPECT_EQ(read_file_bytes(output.file), output.content) << output.file;
    }
    EXPECT_EQ(list_directory("."), expected_names);
}

}  // namespace
