// The registry against the table: every row that exists has its number and
// name, no name twice, and a started process binds all of them with the
// clock constants and the release callable.
#include <map>
#include <set>
#include <string>

#include "../SchemeInterface/ProcessFixture.h"
#include "AUHost/AUHost.h"
#include "NativeScheme/NativeRegistry.h"
#include "native_table.h"

namespace tlv_test {
namespace {

// The rows built so far: the system, file, clock, memory-zone and log
// natives, and the audio host's clock, render callback, bank and player.
// The rows built so far: the bridge's 44 to 120 and 298 among them, the
// graphic engine's 133, the live video natives 134 to 140, the movie
// capture's 296 and 297, the screen and window natives 141 and 299 to 311,
// and the OpenGL canvases' 147 to 290.
const std::set<int> BUILT_ROWS = [] {
  std::set<int> rows = {1,   2,   3,   9,   11,  12,  14,  15,  121, 128, 129, 130, 131, 132, 133, 141, 146,
                        291, 292, 293, 295, 296, 297, 298, 312, 313, 314, 315, 316, 317, 318, 319, 320, 321, 322, 323, 324, 325, 326,
                        327, 328, 329, 347, 348, 349, 350, 351, 352, 353, 354, 356, 357, 358, 359, 360};
  const std::pair<int, int> ranges[] = {{4, 7}, {18, 120}, {122, 127}, {134, 140}, {147, 290}, {299, 311}, {330, 346}};
  for (const auto& [first, last] : ranges)
    for (int row = first; row <= last; row++) rows.insert(row);
  return rows;
}();

TEST(NativeRegistryTest, RegisteredRowsMatchTheTable) {
  std::map<int, std::string> table;
  for (const table_row& r : NATIVE_TABLE) table[r.number] = r.name;
  ASSERT_EQ(table.size(), 360u);

  std::set<int> numbers;
  std::set<std::string> names;
  for (const tlv::NativeRow& row : tlv::native_rows()) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(table.count(row.number), 1u) << "number " << row.number << " is not in the table";
    EXPECT_EQ(table[row.number], row.name) << "row " << row.number;
    EXPECT_TRUE(numbers.insert(row.number).second) << "row " << row.number << " twice";
    EXPECT_TRUE(names.insert(row.name).second) << "name twice";
    EXPECT_NE(row.native, nullptr);
  }
  EXPECT_EQ(numbers, BUILT_ROWS);
}

TEST(NativeRegistryTest, NoOtherAreaRegistersATableName) {
  std::set<std::string> names;
  for (const table_row& r : NATIVE_TABLE) names.insert(r.name);
  for (const auto& [name, f] : tlv::AUHost::NATIVES()) EXPECT_EQ(names.count(name), 0u) << name;
}

class NativeRegistryProcessTest : public ProcessTest {};

TEST_F(NativeRegistryProcessTest, AProcessBindsEveryRowTheConstantsAndTheCallable) {
  tlv::SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  for (const tlv::NativeRow& row : tlv::native_rows())
    EXPECT_EQ(c->eval(std::string("(procedure? ") + row.name + ")").value_or("none"), "#t") << row.name;
  const struct {
    const char* request;
    const char* reply;
  } rows[] = {
      {"*clock:1970->2001*", "978307200.000000"},
      {"*clock:1904->2001*", "3061152000.000000"},
      {"(real? *clock:1970->2001*)", "#t"},
      {"(cptr? *objc-release*)", "#t"},
      {"(= (clock \"2001-01-01 00:00:10 +0000\") (clock:clock \"2001-01-01 00:00:10 +0000\"))", "#t"},
  };
  for (const auto& r : rows) EXPECT_EQ(c->eval(r.request).value_or("none"), r.reply) << r.request;
}

TEST_F(NativeRegistryProcessTest, EachProcessGetsItsOwnReleaseCallable) {
  tlv::SchemeInterface* a = startProcess("first");
  tlv::SchemeInterface* b = startProcess("second");
  ASSERT_TRUE(a && b);
  auto ca = client(a);
  auto cb = client(b);
  const std::string address = "*objc-release*";
  EXPECT_NE(ca->eval(address).value_or("a"), cb->eval(address).value_or("b"));
}

}  // namespace
}  // namespace tlv_test
