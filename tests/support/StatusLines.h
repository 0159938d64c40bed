// The broadcast lines of status-lines.tsv beside this file: lines for fixed dates and status
// texts computed apart from our cipher, which the server must build and the component must read.
#pragma once

#include "rtl/SysUtils.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_files {

struct TStatusLine {
    rtl::TDate Date;
    std::string Status;
    std::string Line;
};

// The rows of the table at Path ("#" comments and the column header skipped); empty when the
// file cannot be read.
inline std::vector<TStatusLine> ReadStatusLines(const std::string& Path) {
    std::vector<TStatusLine> Rows;
    std::ifstream In(Path);
    std::string Text;
    while (std::getline(In, Text)) {
        if (Text.empty() || Text[0] == '#' || Text.rfind("date\t", 0) == 0)
            continue;
        std::istringstream Fields(Text);
        std::string Date;
        TStatusLine Row;
        std::getline(Fields, Date, '\t');
        std::getline(Fields, Row.Status, '\t');
        std::getline(Fields, Row.Line, '\t');
        char Dash1 = 0, Dash2 = 0;
        std::istringstream(Date) >> Row.Date.Year >> Dash1 >> Row.Date.Month >> Dash2 >>
            Row.Date.Day;
        Rows.push_back(Row);
    }
    return Rows;
}

} // namespace test_files
