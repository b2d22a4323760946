#include "summary.h"

#include <gtest/gtest.h>

#include <string>

#include "selection.h"

namespace tazmel {
namespace {

TEST(FormatSummary, AlignsTheColumnsToTheWidestEntry) {
  Report report;
  report.mapList = {"m/mapdifl2.dif", 1000000, 999990, 4000003, 3999960};
  report.mapData = {"m/mapdif2.dif", 1000000, 999990, 196000000, 195998040};
  report.staList = {"m/stadifl2.dif", 3, 0, 12, 0};
  report.staIndex = {"m/stadifi2.dif", 3, 0, 36, 0};
  report.staData = {"m/sta\ndif2.dif", 3, 0, 5, 0};
  report.blocksSelected = 57600;
  report.blocksRemovedFrom = BlockSelection(blocks[2]);
  report.blocksRemovedFrom.insert(7);
  report.blocksRemovedFrom.insert(9);
  EXPECT_EQ(formatSummary(report),
            "file               entries in    kept  removed   bytes in  bytes out\n"
            "'m/mapdifl2.dif'      1000000  999990       10    4000003    3999960\n"
            "'m/mapdif2.dif'       1000000  999990       10  196000000  195998040\n"
            "'m/stadifl2.dif'            3       0        3         12          0\n"
            "'m/stadifi2.dif'            3       0        3         36          0\n"
            "'m/sta\\ndif2.dif'           3       0        3          5          0\n"
            "blocks selected: 57600, of which 2 held patches\n");
}

}  // namespace
}  // namespace tazmel
