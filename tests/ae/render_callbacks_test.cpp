// The render callbacks through the loaded module: failures with their codes and messages, the
// checks on each frame, and the balance of handles and suites on every path.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ae/output_options.h"
#include "host/render_job.h"
#include "tests/ae/module_fixture.h"
#include "tests/excerpt.h"
#include "tests/time_limit.h"

namespace {

// Runs the render callbacks as a host would, from AEIO_StartAdding through frames and sound to
// AEIO_EndAdding, writing to a scratch folder of the test's own. The helpers build an output that
// can start, a frame over the caller's pixels and the AEIO_AddFrame call. Tests then spoil one
// thing, such as a setting, a host call, a suite or a frame, and compare the code, the printed
// text, the host's reports and the file on disk. A failed start gives 9995, or 9996 without a
// path, and refused frames and sound give 9988.
class RenderCallbacks : public ztest::ModuleTest {
 protected:
  // An output of a small Hap movie at Fast quality, ready to start.
  AEIO_OutSpecH output(const std::string& path, int width = 64, int height = 48) {
    AEIO_OutSpecH outH = new_output_with_options();
    // Points into the record the host holds, so the quality set next is what the plug-in reads at
    // the start.
    auto* o = reinterpret_cast<ZHE_FlatFileOutputOptions*>(record_bytes(outH).data());
    o->lossy_quality = 1;
    zhost::OutputSpec& s = host->spec(outH);
    s.path = zhost::utf8_to_utf16(path);
    s.width = width;
    s.height = height;
    s.depth = 24;
    // The rate is 16.16 fixed point, so 25 frames a second is 25 * 65536 = 1638400.
    s.fps = 25 << 16;
    s.channels = 0;
    return outH;
  }

  // The world only borrows the pixels: its data points into the caller's vector, which must
  // outlive it. Calling again with the same vector can leave an earlier world pointing at freed
  // memory. The row size must not be negative here, because it is used to size the buffer.
  PF_EffectWorld frame(std::vector<unsigned char>& pixels, int width, int height, bool deep,
                       long rowbytes) {
    pixels.assign(static_cast<size_t>(rowbytes) * height, 0x80);
    PF_EffectWorld w;
    memset(&w, 0, sizeof w);
    w.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    w.data = pixels.data();
    w.rowbytes = static_cast<A_long>(rowbytes);
    w.width = width;
    w.height = height;
    return w;
  }

  A_Err add(AEIO_OutSpecH outH, const PF_EffectWorld& w) {
    return cb->AEIO_AddFrame(in, outH, 0, 1, &w, nullptr, false, nullptr);
  }

  // Googletest builds a new fixture object for each test, so this runs while that test is the
  // current one and gives it a folder of its own.
  std::string dir = ztest::scratch_dir(
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(RenderCallbacks, StartFailuresWithTheirCodesAndMessages) {
  // Each setup changes a valid output, so the failure comes from that change alone. The lambdas
  // capture nothing, as a plain function pointer requires, and get the folder as an argument. The
  // printed text must match in full, the report only at its start.
  struct Case {
    const char* what;
    void (*setup)(zhost::OutputSpec&, const std::string& dir);
    A_Err code;
    const char* printed;
    const char* report_prefix;  // null: nothing reported
    bool file_created;
  } cases[] = {
      {"no path", [](zhost::OutputSpec& s, const std::string&) { s.has_path = false; }, 9996,
       "ERR path\n", nullptr, false},
      {"zero fps", [](zhost::OutputSpec& s, const std::string&) { s.fps = 0; }, 9995, "",
       "Invalid fps value : 0", false},
      {"negative fps", [](zhost::OutputSpec& s, const std::string&) { s.fps = -65536; }, 9995, "",
       "Invalid fps value : -65536", false},
      {"aspect 0/1", [](zhost::OutputSpec& s, const std::string&) { s.hsf = {0, 1}; }, 9995, "",
       "Unsupported aspect ratio : 0 ; 1.", false},
      {"aspect 1/0", [](zhost::OutputSpec& s, const std::string&) { s.hsf = {1, 0}; }, 9995, "",
       "Unsupported aspect ratio : 1 ; 0.", false},
      {"zero width", [](zhost::OutputSpec& s, const std::string&) { s.width = 0; }, 9995,
       "ERROR : Unknown Error 1_2\n", "Unknown Error 1_2", false},
      {"width beyond 16 bits", [](zhost::OutputSpec& s, const std::string&) { s.width = 70000; },
       9995, "ERROR : Unknown Error 1_2\n", "Unknown Error 1_2", false},
      // A sound rate no 32-bit count holds is refused, not converted with undefined results.
      {"mono at 1e12 Hz",
       [](zhost::OutputSpec& s, const std::string&) {
         // The one case that leaves a file behind: the sound settings are refused after the target
         // has been opened. The rate 1e12 is far above the 32-bit limit of about 4.29e9.
         s.channels = 1;
         s.sound_rate = 1e12;
       },
       9995, "", "Invalid 0 frequency", true},
      {"unwritable folder",
       [](zhost::OutputSpec& s, const std::string& d) {
         // The file cannot be opened because its folder does not exist. The expected report stops
         // before the path, which differs on each run.
         s.path = zhost::utf8_to_utf16(d + "/no/such/folder/out.mov");
       },
       9995, "", "Can't open target file : ", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/out.mov";
    // Removes what an earlier case may have left, so the file check below speaks for this case
    // alone.
    unlink(path.c_str());
    AEIO_OutSpecH outH = output(path);
    c.setup(host->spec(outH), dir);
    // The same host serves all cases and collects their reports, so the list is emptied before
    // each start.
    host->reports.clear();
    ztest::StdoutCapture out;
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), c.code) << c.what;
    // Reading the text ends the capture, so whatever the later frame and end calls print is not
    // part of this comparison.
    EXPECT_EQ(ztest::excerpt(out.text()), c.printed) << c.what;
    if (c.report_prefix) {
      ASSERT_EQ(host->reports.size(), 1u) << c.what;
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(host->reports[0].rfind(c.report_prefix, 0), 0u) << c.what << ": " << host->reports[0];
    } else {
      EXPECT_TRUE(host->reports.empty()) << c.what;
    }
    EXPECT_EQ(ztest::file_exists(path), c.file_created) << c.what;
    // Nothing was started: frames are refused, the end finds nothing.
    std::vector<unsigned char> px;
    EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), 9988) << c.what;
    EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), 0) << c.what;
    host->delete_output(outH);
    EXPECT_EQ(host->live_handles(), 0u) << c.what;
    expect_balanced();
  }
}

TEST_F(RenderCallbacks, ALongPathIsReportedAsABoundedPlainText) {
  // The percent sequences have to appear in the report as plain characters.
  std::string path = dir + "/missing%s%n%d/";
  while (path.size() < 1200) path += "deeper-folder-name/";
  path += "out.mov";
  AEIO_OutSpecH outH = output(path);
  EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995);
  ASSERT_EQ(host->reports.size(), 1u);
  const std::string& report = host->reports[0];
  EXPECT_EQ(report.size(), 255u);
  // The message is cut, not dropped: its first 255 characters remain, which with a terminator fill
  // 256 bytes.
  EXPECT_EQ(report, ("Can't open target file : " + path).substr(0, 255));
  host->delete_output(outH);
  expect_balanced();
}

// A failed query is not hidden by later ones that succeed.
TEST_F(RenderCallbacks, TheFirstFailedQueryCounts) {
  const char* queries[] = {"AEGP_GetOutSpecDuration", "AEGP_GetOutSpecDimensions",
                           "AEGP_GetOutSpecDepth",    "AEGP_GetOutSpecSoundRate",
                           "AEGP_GetOutSpecSoundEncoding", "AEGP_GetOutSpecSoundSampleSize"};
  for (const char* q : queries) {
    const std::string path = dir + "/out.mov";
    unlink(path.c_str());
    AEIO_OutSpecH outH = output(path);
    // Only this query fails and the ones after it succeed, so the start must remember the first
    // bad status.
    host->fail_call(q, 31);
    host->reports.clear();
    ztest::StdoutCapture out;
    // The host's own code 31 is not passed on; the start turns it into 9995.
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995) << q;
    EXPECT_EQ(ztest::excerpt(out.text()), "ERROR : Unknown Error 1_2\n") << q;
    // The queries are finished before the target is opened, so a failed one leaves no file.
    EXPECT_FALSE(ztest::file_exists(path)) << q;
    host->clear_failures();
    EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), 0);
    host->delete_output(outH);
    expect_balanced();
  }
  // These two queries belong to an earlier step with its own message, 1_1 instead of 1_2.
  for (const char* q : {"AEGP_GetOutSpecFPS", "AEGP_GetOutSpecHSF"}) {
    AEIO_OutSpecH outH = output(dir + "/out.mov");
    host->fail_call(q, 31);
    ztest::StdoutCapture out;
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995) << q;
    EXPECT_EQ(ztest::excerpt(out.text()), "ERROR : Unknown Error 1_1\n") << q;
    host->clear_failures();
    host->delete_output(outH);
    expect_balanced();
  }
}

// Options that cannot be had or read never reach the encoder.
TEST_F(RenderCallbacks, UnusableOptionsStopTheStart) {
  {
    // Each attempt has its own block so that its capture ends before the next one begins.
    AEIO_OutSpecH outH = output(dir + "/a.mov");
    host->fail_call("AEGP_GetOutSpecOptionsHandle", 12);
    ztest::StdoutCapture out;
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995);
    EXPECT_EQ(ztest::excerpt(out.text()), "ERROR : Unknown Error 1_3\n");
    EXPECT_EQ(host->reports.back(), "Unknown Error 1_3");
    host->clear_failures();
    host->delete_output(outH);
  }
  {
    AEIO_OutSpecH outH = output(dir + "/b.mov");
    // Makes the lock fail for the handle with this name, and is cleared again before the output is
    // deleted.
    host->fail_lock_of = "Output Options";
    ztest::StdoutCapture out;
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995);
    EXPECT_EQ(ztest::excerpt(out.text()), "ERROR : Unknown Error 1_2\n");
    host->fail_lock_of.clear();
    host->delete_output(outH);
  }
  // An empty record, one too short for the fields, and one of full length without the magic.
  for (size_t size : {size_t{0}, size_t{20}, size_t{48}}) {
    AEIO_OutSpecH outH = output(dir + "/c.mov");
    // The plug-in's own record is set aside while the junk stands in for it. It is put back before
    // the output is deleted, because otherwise it would stay live and fail the count at the end.
    void* good = host->spec(outH).options;
    std::vector<unsigned char> junk(size, 0x33);
    host->spec(outH).options = host->new_handle(junk.data(), junk.size(), "junk");
    ztest::StdoutCapture out;
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995) << size;
    EXPECT_EQ(ztest::excerpt(out.text()), "ERROR : Unknown Error 1_3\n") << size;
    host->free_handle(static_cast<AEGP_MemHandle>(host->spec(outH).options));
    host->spec(outH).options = good;
    host->delete_output(outH);
  }
  EXPECT_EQ(host->live_handles(), 0u);
  expect_balanced();
}

TEST_F(RenderCallbacks, ASecondStartLeavesTheRunningMovieAlone) {
  const std::string path = dir + "/out.mov";
  AEIO_OutSpecH outH = output(path);
  ASSERT_EQ(cb->AEIO_StartAdding(in, outH, 0), A_Err_NONE);
  std::vector<unsigned char> px;
  // One frame goes in before the second start and one after it, so the final count shows whether
  // the running movie was disturbed.
  EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), A_Err_NONE);
  {
    ztest::StdoutCapture out;
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995);
    EXPECT_EQ(ztest::excerpt(out.text()), "ERROR : File already exist\n");
  }
  EXPECT_EQ(host->reports.back(), "File already exist.");
  EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), A_Err_NONE);
  EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), A_Err_NONE);
  {
    ztest::StdoutCapture out;
    // The first end removed the output's entry, so a second one finds nothing, says so and still
    // returns success.
    EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), A_Err_NONE);
    EXPECT_EQ(ztest::excerpt(out.text()), "Erreur EndAdding, goutfiles introuvable\n");
  }
  const std::string probe = "ffprobe -v error -count_frames -select_streams v -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" + path + "'";
  // Two frames were added, so two must be decoded. If the probe prints nothing, atoi gives 0 and
  // the check fails.
  EXPECT_EQ(atoi(ztest::run_limited(probe).out.c_str()), 2);
  host->delete_output(outH);
  expect_balanced();
}

// A frame's format, size and stride are checked before the encoder reads it.
TEST_F(RenderCallbacks, FramesThatDoNotFitTheRenderAreRefused) {
  AEIO_OutSpecH outH = output(dir + "/out.mov", 64, 48);
  ASSERT_EQ(cb->AEIO_StartAdding(in, outH, 0), A_Err_NONE);
  std::vector<unsigned char> px;
  // An 8-bit pixel takes 4 bytes and a 16-bit one 8, so rows of 64 pixels need 256 or 512 bytes.
  // Longer rows are accepted as padding. The narrower and wider frames have rows that suit their
  // own width, 63 * 4 = 252 and 65 * 4 = 260, so it is the size that gets them refused.
  struct Case {
    const char* what;
    int width, height;
    bool deep;
    long rowbytes;
    A_Err code;
  } cases[] = {
      {"8-bit fits", 64, 48, false, 256, 0},
      {"16-bit fits", 64, 48, true, 512, 0},
      {"padded rows", 64, 48, false, 320, 0},
      {"narrower", 63, 48, false, 252, 9988},
      {"shorter", 64, 47, false, 256, 9988},
      {"wider", 65, 48, false, 260, 9988},
      {"rows too short", 64, 48, false, 200, 9988},
      {"16-bit rows of 8-bit size", 64, 48, true, 256, 9988},
      {"negative stride", 64, 48, false, -256, 9988},
  };
  for (const Case& c : cases) {
    // The buffer is built with a usable row size, and the negative stride is put into the world
    // only afterwards.
    PF_EffectWorld w = frame(px, c.width, c.height, c.deep, c.rowbytes < 0 ? 256 : c.rowbytes);
    w.rowbytes = static_cast<A_long>(c.rowbytes);
    EXPECT_EQ(add(outH, w), c.code) << c.what;
  }
  PF_EffectWorld w = frame(px, 64, 48, false, 256);
  // Everything else about this frame fits, so the missing pixels alone cause the refusal.
  w.data = nullptr;
  EXPECT_EQ(add(outH, w), 9988) << "no pixels";

  // Another pixel format: refused without a word.
  host->force_pixel_format = true;
  host->forced_pixel_format = PF_PixelFormat_INVALID;
  {
    ztest::StdoutCapture out;
    EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), 9988);
    EXPECT_EQ(ztest::excerpt(out.text()), "");
  }
  // Each cause is lifted before the next is set, so every refusal has a single reason.
  host->force_pixel_format = false;
  host->fail_call("PF_GetPixelFormat", 3);
  EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), 9988) << "format query failed";
  host->clear_failures();
  host->refuse_suite(kPFWorldSuite);
  EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), 9988) << "no world suite";

  // The refused frames leave the movie able to finish normally.
  EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), A_Err_NONE);
  host->delete_output(outH);
  expect_balanced();
}

TEST_F(RenderCallbacks, HandOversForAnOutputNotStarted) {
  AEIO_OutSpecH outH = output(dir + "/out.mov");
  std::vector<unsigned char> px;
  ztest::StdoutCapture out;
  EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), 9988);
  int16_t sound[8] = {0};
  A_Time t = {0, 1};
  EXPECT_EQ(cb->AEIO_AddSoundChunk(in, outH, &t, 4, sound), 9988);
  EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), 0);
  // Three calls but two lines: the refused sound chunk prints nothing when the output was never
  // started.
  EXPECT_EQ(ztest::excerpt(out.text()),
            "Erreur AddFrame 2_1\nErreur EndAdding, goutfiles introuvable\n");
  host->delete_output(outH);
  expect_balanced();
}

TEST_F(RenderCallbacks, SoundWithMoreThanTwoChannelsHasNoTrack) {
  AEIO_OutSpecH outH = output(dir + "/out.mov");
  host->spec(outH).channels = 6;
  // Six channels do not stop the start; the movie simply goes on without sound.
  ASSERT_EQ(cb->AEIO_StartAdding(in, outH, 0), A_Err_NONE);
  // Four samples for each of six channels, 24 values, passed below as a count of 4.
  int16_t sound[6 * 4] = {0};
  A_Time t = {0, 1};
  {
    ztest::StdoutCapture out;
    EXPECT_EQ(cb->AEIO_AddSoundChunk(in, outH, &t, 4, sound), 9988);
    EXPECT_EQ(out.text().rfind("Err add : ", 0), 0u) << ztest::excerpt(out.text());
  }
  std::vector<unsigned char> px;
  // A refused sound chunk does not affect the frames that follow.
  EXPECT_EQ(add(outH, frame(px, 64, 48, false, 256)), A_Err_NONE);
  EXPECT_EQ(cb->AEIO_EndAdding(in, outH, 0), A_Err_NONE);
  host->delete_output(outH);
  expect_balanced();
}

TEST_F(RenderCallbacks, AMissingSuiteIsAStatusNotAnException) {
  for (const char* suite : {kAEGPIOOutSuite, kAEGPMemorySuite, kAEGPUtilitySuite}) {
    AEIO_OutSpecH outH = output(dir + "/out.mov");
    host->spec(outH).fps = 0;  // a failure that needs the report
    host->refuse_suite(suite);
    // The code stays 9995 whether the missing suite is needed to read the output, to reach its
    // options or to report the bad rate.
    EXPECT_EQ(cb->AEIO_StartAdding(in, outH, 0), 9995) << suite;
    EXPECT_EQ(host->suites_held(), 0) << suite;
    EXPECT_EQ(host->locks_held(), 0) << suite;
    host.reset();  // a fresh host for the next suite
    // Loads the module into the new host and renews cb and in, which pointed into the old one.
    SetUp();
  }
}

}  // namespace
