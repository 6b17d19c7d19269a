// The rows and header clicks of the sorting cases, shared by the tests of
// each window front-end so that all are held to the same orders and marks.
#pragma once

#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "support/Fakes.h"
#include "ui/ConnectionList.h"

namespace qv::test {

struct SortingRow {
    uint32_t ip;
    const char* host;
    DateTime connected;
};

// Host names equal but for case, addresses whose text order differs from
// their value's, and a Friday that comes after a Monday in time. In the
// order they are found.
inline std::vector<SortingRow> SortingRows() {
    return {
        {Ip(10, 0, 0, 10), "beta", {2004, 3, 5, 8, 0, 0, 0}},  // Fri
        {Ip(9, 0, 0, 1), "ALPHA", {2004, 3, 1, 8, 0, 0, 0}},   // Mon
        {Ip(10, 0, 0, 2), "alpha", {2004, 3, 3, 8, 0, 0, 0}},  // Wed
        {Ip(10, 0, 0, 1), "Gamma", {2004, 3, 2, 8, 0, 0, 0}},  // Tue
    };
}

struct SortingStep {
    int click;                       // the column whose header is clicked
    std::vector<std::string> order;  // the address column after it, top to bottom
    HeaderImage marks[ColumnCount];
};

// One click after another on the rows above.
inline std::vector<SortingStep> SortingSteps() {
    return {
        // ALPHA and alpha compare equal: they keep their places both ways.
        {ColHostName, {"9.0.0.1", "10.0.0.2", "10.0.0.10", "10.0.0.1"}, {NoMark, MarkAscending, NoMark}},
        {ColHostName, {"10.0.0.1", "10.0.0.10", "9.0.0.1", "10.0.0.2"}, {NoMark, MarkDescending, NoMark}},
        {ColIPAddress, {"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.10"}, {MarkAscending, NoMark, NoMark}},
        {ColIPAddress, {"10.0.0.10", "10.0.0.2", "10.0.0.1", "9.0.0.1"}, {MarkDescending, NoMark, NoMark}},
        // By the connect time: Monday first, Friday last.
        {ColTimeActivity, {"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.10"}, {NoMark, NoMark, MarkAscending}},
        {ColTimeActivity, {"10.0.0.10", "10.0.0.2", "10.0.0.1", "9.0.0.1"}, {NoMark, NoMark, MarkDescending}},
    };
}

}  // namespace qv::test
