// The README's table of the cabinet's controls says what the parameter table says.

#include "cabinet_parameter_specs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Collects the table rows of one README section, then looks up each parameter's row by port index
// and name and compares the numbers parsed from its range and default cells with the spec.
TEST(Readme, CabinetPortTableMatchesTheParameterTable)
{
    std::ifstream file(HALVORY_SOURCE_DIR "/README.md");
    ASSERT_TRUE(file) << "README.md not found";
    std::string line;
    // If the heading is missing this reads to the end of the file, rows stays empty and the first
    // lookup below fails.
    while (std::getline(file, line) && line != "## Halvory Cabinet") {
    }
    std::vector<std::string> rows;
    while (std::getline(file, line) && line.rfind("## ", 0) != 0) {
        if (line.rfind("| ", 0) == 0) {
            rows.push_back(line);
        }
    }
    for (const auto& spec : halvory::kCabinetParameterSpecs) {
        SCOPED_TRACE(spec.name);
        // Closing the name with its backtick and bar keeps a name from matching a longer one that
        // begins with it.
        const std::string start =
            "| " + std::to_string(spec.portIndex) + " | `" + std::string(spec.name) + "` |";
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const std::string& r) { return r.rfind(start, 0) == 0; });
        ASSERT_NE(row, rows.end());
        // | index | symbol | kind | minimum to maximum | default | meaning |
        std::vector<std::string> cells;
        std::stringstream        cellStream(*row);
        // The row's leading bar yields an empty cells[0], so the range is cells[4] and the default
        // cells[5].
        for (std::string cell; std::getline(cellStream, cell, '|');) {
            cells.push_back(cell);
        }
        ASSERT_GE(cells.size(), 6u);
        float       minimum = 0.0f, maximum = 0.0f;
        std::string to;
        // Extraction splits at whitespace: "0 to 1" gives 0, "to" and 1.
        std::stringstream(cells[4]) >> minimum >> to >> maximum;
        EXPECT_EQ(to, "to");
        EXPECT_EQ(minimum, spec.minimum);
        EXPECT_EQ(maximum, spec.maximum);
        EXPECT_EQ(std::stof(cells[5]), spec.defaultValue);
    }
}
