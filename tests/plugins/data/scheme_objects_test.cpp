// The record, timer and analysis units in a graph that Scheme builds, handed
// the platform objects Scheme makes through the property natives: a script
// rendered offline by talvoro-render prints what came back.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DataFixture.h"

namespace tlv::test {
namespace {

// The numbers printed after `label ` on the first line that starts so.
std::vector<double> printed(const std::vector<std::string>& lines, const std::string& label) {
  // The space after the label keeps a longer word with the same beginning from matching. The line
  // "hz 4 1024 21.53" with the label "hz" gives 4, 1024 and 21.53.
  for (const std::string& line : lines) {
    if (line.rfind(label + " ", 0) != 0) continue;
    std::stringstream rest(line.substr(label.size() + 1));
    std::vector<double> numbers;
    // Reading ends at the first piece that is no number, so a line such as "hz #f" gives an empty
    // list.
    for (double x; rest >> x;) numbers.push_back(x);
    return numbers;
  }
  // No such line also gives an empty list, which the caller's size check turns into a failure.
  return {};
}

TEST(DataFromScheme, UnitsFillAndHoldTheObjectsScriptsGive) {
  // `low` and `high` need one entry for each number on the line, as they are read by the same
  // index; equal bounds ask for an exact value.
  struct Range {
    const char* label;
    std::vector<double> low, high;  // per printed number
  };
  struct Row {
    const char* why;
    const char* script;
    std::vector<std::string> lines;  // printed exactly
    std::vector<Range> ranges;
  };
  // The first script stops recording 44100 frames after the start and fetches at 50000, so the
  // fetch finds "Record" at 0. 44100 frames are 86.1 slices of 512; the bounds of 80 and 87 slices
  // leave room for where the changes land. In the second, 1024 bins of 4 bytes need 4096, so a
  // data of 4095 is refused, and bin 1 lies at 44100 / 2048 = 21.53 Hz. The upper bound of
  // "frames" is 173 slices, the first whole number to cover two seconds.
  const Row rows[] = {
      {"a second of the oscillator recorded, then fetched into an array",
       R"((define osc (apply au:make-node *au:talvoro-oscillator*))
          (define rec (apply au:make-node *au:talvoro-record*))
          (au:connect-node osc 0 rec 0)
          (au:connect-node rec 0 *au:output-node* 0)
          (au:update-graph)
          (call-cpp-at-time (now) 0 *au:set-param* (list rec 0 0 0 1.0) (current-environment))
          (call-cpp-at-time (+ (now) 44100) 0 *au:set-param* (list rec 0 0 0 0.0) (current-environment))
          (define (fetch)
            (let ((into (objc:call "NSMutableArray" "array")))
              (print 'data (au:get-property rec 64142 0 0 (objc:call "NSMutableData" "dataWithLength:" 4) 4))
              (print 'status (au:get-property rec 64142 0 0 into 4))
              (print 'count (objc:call into "count"))
              (print 'list (objc:call (objc:call into "objectAtIndex:" 2) "length"))
              (print 'recording (objc:call (objc:call into "objectAtIndex:" 3) "length"))))
          (callback (+ (now) 50000) fetch))",
       {"data #f", "status 4", "count 4", "list 40"},
       // Both channels of about a second, whole slices of 512 frames.
       {{"recording", {2 * 4 * 40960.0}, {2 * 4 * 44544.0}}}},
      {"the timer counts into a data it holds; the analysis fills a data and an array",
       R"((define osc (apply au:make-node *au:talvoro-oscillator*))
          (define tmr (apply au:make-node *au:talvoro-timer*))
          (define ana (apply au:make-node *au:talvoro-analysis*))
          (au:connect-node osc 0 tmr 0)
          (au:connect-node tmr 0 ana 0)
          (au:connect-node ana 0 *au:output-node* 0)
          (au:update-graph)
          (print 'array (au:set-property tmr 64242 0 0 (objc:call "NSMutableArray" "array") 4))
          (define shared (objc:call "NSMutableData" "dataWithLength:" 8))
          (print 'set (au:set-property tmr 64242 0 0 shared 4))
          (define (fetch)
            (print 'frames (objc:data:get-float shared 1))
            (let ((magnitudes (objc:call "NSMutableData" "dataWithLength:" 4096))
                  (short (objc:call "NSMutableData" "dataWithLength:" 4095))
                  (hz (objc:call "NSMutableArray" "array")))
              (print 'short (au:get-property ana 64143 0 0 short 4))
              (print 'magnitudes (au:get-property ana 64143 0 0 magnitudes 4))
              (print 'hz (au:get-property ana 64146 0 0 hz 4) (objc:call hz "count")
                     (objc:nsnumber->number (objc:call hz "objectAtIndex:" 1)))))
          (callback (+ (now) 44100) fetch))",
       {"array #f", "set #t", "short #f", "magnitudes 4"},
       // The count is of the slices rendered before the callback ran: at
       // least those before its time, at most the whole render's.
       {{"frames", {40960}, {88576}}, {"hz", {4, 1024, 21.53}, {4, 1024, 21.54}}}},
  };
  // Has to be set before the first run, as the renderer takes its environment over when it starts.
  setenv("TLV_PLUGIN_PATH", TLV_TEST_PLUGIN_DIR, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A folder for each row, so a script or sound file of one run can't be taken for another's.
    TempFolder folder;
    // The stream is a temporary, closed at the end of the statement, so the script is complete on
    // disk before the renderer opens it.
    std::ofstream(folder.file("script.scm")) << row.script << "\n";
    const ToolRun run = run_tool(TLV_TALVORO_RENDER, {"-r", TLV_RESOURCES_DIR, folder.file("script.scm"),
                                                      folder.file("out.wav"), "2"});
    // Fatal, since the printed lines mean nothing after a failed run; the tool's own output is
    // shown to tell why.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // Whole lines are looked for wherever they stand, so further output and its order don't
    // matter.
    for (const std::string& expected : row.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << run.out;
    for (const Range& range : row.ranges) {
      const std::vector<double> numbers = printed(lines, range.label);
      // Must stay fatal and ahead of the loop, which reads the bounds by the index of the printed
      // number.
      ASSERT_EQ(numbers.size(), range.low.size()) << range.label << "\n" << run.out;
      for (size_t k = 0; k < numbers.size(); ++k) {
        EXPECT_GE(numbers[k], range.low[k]) << range.label << " " << k;
        EXPECT_LE(numbers[k], range.high[k]) << range.label << " " << k;
      }
    }
  }
  // Removed again so that later tests in the same process don't run with the plugin folder set.
  unsetenv("TLV_PLUGIN_PATH");
}

}  // namespace
}  // namespace tlv::test
