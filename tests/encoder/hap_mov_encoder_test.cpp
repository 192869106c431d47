// Movie encoder: frames reach the file in submission order whatever order the workers finish in,
// a refused context index and an empty frame leave the movie going, other failures come back on
// the host thread and poison the movie, audio matches the video's length.
#include "encoder/HAP_Mov_Encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "encoder/hap_enc_cpu.h"
#include "encoder_test_support.h"
#include "platform/bc7enc/bc7_decode.h"
#include "platform/hap/hap.h"
#include "tests/dxtenc/pillow_bc7.h"
#include "tests/excerpt.h"

namespace {

using enc_test::make_frame;

// Indexed by the movie codec number, this gives the HAPCodec value that encode_alone passes to
// hap_enc_cpu_create. The two numberings agree only at 5: movie codec 1 is HAPCodec 0, and movie
// codec 0 is HAPCodec 4. A wrong entry would make the reference frame differ from the movie's
// sample.
const unsigned kHapCodecOfMovieCodec[6] = {4, 0, 1, 2, 3, 5};

// Holds a forced core count for one scope. The setting is static in HAP_Mov_Encoder, so it
// outlives any single encoder and would leak into later tests without the destructor. Writing 0
// goes back to the real processor count, not to an earlier override, so two of these must not be
// nested. Declare it before the encoder, whose slot count depends on it.
struct Cores_Override {
  explicit Cores_Override(unsigned n) { HAP_Mov_Encoder::set_logical_cores_for_tests(n); }
  ~Cores_Override() { HAP_Mov_Encoder::set_logical_cores_for_tests(0); }
};

// The default size is not a multiple of 4: 42 is 10 blocks and 2 pixels, 30 is 7 blocks and 2
// pixels, so a texture has 11 x 8 blocks and the padding mode affects the result.
struct Movie_Params {
  unsigned short w = 42, h = 30;  // partial edge blocks on both sides
  unsigned char depth = 32;
  unsigned short chunks = 2;
  unsigned char codec = 1;  // Hap
  unsigned char quality = 1;
  ZRational fps{25, 1};
};

// Builds an encoder with three input contexts: 0 takes 8-bit ARGB, 1 and 2 take 16-bit ARGB.
// Frames can be added as soon as it returns. With no_writer set, frames are encoded but no file is
// made. Letting the returned pointer go is itself part of what some tests check, as the destructor
// has to wait for running workers.
std::unique_ptr<HAP_Mov_Encoder> make_encoder(const std::string& path, const Movie_Params& p,
                                              HapThreadingMethod method, bool no_writer = false) {
  std::unique_ptr<HAP_Mov_Encoder> e(new HAP_Mov_Encoder(
      path.c_str(), p.w, p.h, p.depth, p.fps, 0, p.chunks, false, 0, false, 1.0f, p.codec, method,
      p.quality, no_writer, 0xF8));
  e->init_encodeur(DXTENC_PIX_ARGB8, p.depth, DXTENC_PAD_REPEAT, 0);
  // The last argument is the context index that add_packed_buffer later receives. Indexes 0 to 2
  // exist after these calls, which is why the refusal test starts at 3.
  e->init_supp_encodeur(DXTENC_PIX_ARGB15_1_LE, p.depth, DXTENC_PAD_REPEAT, 0, 1);
  e->init_supp_encodeur(DXTENC_PIX_ARGB15_1_LE, p.depth, DXTENC_PAD_REPEAT, 0, 2);
  return e;
}

// Frame k of a test movie: 16-bit through context 1 every third frame, else 8-bit; stride padded.
struct Test_Frame {
  std::vector<unsigned char> pixels;
  long stride;
  unsigned char index;
};
// The result depends on p and k alone, so a test can submit frame k, drop it, and build it again
// later as the reference.
Test_Frame frame_k(const Movie_Params& p, unsigned k) {
  const bool sixteen = k % 3 == 2;
  // The stride is in bytes and changes from frame to frame. With a width of 42, frame 0 has 168,
  // frame 2 is 16-bit and has 336 + 8 = 344, and frame 3 has 168 + 12 = 180. An encoder that kept
  // the stride of an earlier frame would read shifted rows.
  const long stride = p.w * (sixteen ? 8 : 4) + 4 * (k % 5);
  return {make_frame(p.w, p.h, stride, k, sixteen), stride, static_cast<unsigned char>(sixteen)};
}

// The same frame encoded alone by one frame encoder.
std::vector<unsigned char> encode_alone(const Movie_Params& p, const Test_Frame& f) {
  // Codec, chunks, quality and padding must match what make_encoder passes, or the bytes could not
  // be compared. Context 2 is left out because frame_k returns 0 or 1 as the index.
  hap_enc_cpu* e =
      hap_enc_cpu_create(p.w, p.h, p.chunks, static_cast<HAPCodec>(kHapCodecOfMovieCodec[p.codec]),
                         p.quality, false, 0xF8, false);
  hap_enc_cpu_init_main_enc(e, DXTENC_PIX_ARGB8, p.depth, DXTENC_PAD_REPEAT, 1);
  hap_enc_cpu_init_supp_enc(e, DXTENC_PIX_ARGB15_1_LE, p.depth, DXTENC_PAD_REPEAT, 1, 1);
  hap_enc_cpu_add_packed_buffer(e, f.pixels.data(), f.stride, f.index);
  hap_enc_cpu_process(e);
  unsigned char* data = nullptr;
  unsigned int size = 0;
  hap_enc_cpu_get_hap_frame(e, &data, &size);
  // The bytes are copied while the encoder still exists, so the result does not depend on data
  // staying valid after hap_enc_cpu_delete.
  std::vector<unsigned char> out(data, data + size);
  hap_enc_cpu_delete(e);
  return out;
}

// Even frames take longer on their worker, so workers finish out of submission order.
bool slow_even_frames(void*, unsigned long long frame) {
  // With several slots, frame 1 can finish while frame 0 still sleeps, so a writer that took
  // frames as they finished would store them in the wrong order.
  if (frame % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // True keeps the frame. A hook that returns false makes the frame come out empty, as
  // empty_two_frames does.
  return true;
}

// Tells a finished movie from an abandoned one: moov is the top-level atom that holds the sample
// tables. A file whose atoms cannot be walked counts as unfinished, because the walk is inside the
// try. The read is outside it, so an exception from reading is not turned into false.
bool has_moov(const std::string& path) {
  auto f = enc_test::read_file(path);
  try {
    return enc_test::find(enc_test::children(f, 0, f.size()), "moov") != nullptr;
  } catch (...) {
    return false;
  }
}

// The slots value is used twice: as the forced core count and as the slot count the encoder must
// then report.
struct Order_Case {
  unsigned slots;
  HapThreadingMethod method;
  unsigned char codec;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter; without it the raw
// bytes of the struct would be shown. The codec is cast to int because an unsigned char would
// print as a character.
void PrintTo(const Order_Case& c, std::ostream* os) {
  *os << c.slots << " slots, method " << c.method << ", movie codec " << int(c.codec);
}

class MovieEncoderOrder : public testing::TestWithParam<Order_Case> {};

// Encodes the same frames twice, once through the movie and once through encode_alone, and
// compares the stored samples byte for byte. Position k in the sample table must hold frame k, so
// a swapped, lost or doubled frame shows as a mismatch.
TEST_P(MovieEncoderOrder, EverySampleEqualsTheFrameEncodedAlone) {
  const Order_Case c = GetParam();
  Cores_Override cores(c.slots);
  Movie_Params p;
  p.codec = c.codec;
  const unsigned n = c.slots;
  // With 3 slots the counts are 0, 2, 3 and 9: no frame, some slots unused, each slot used once,
  // and each slot used again with frames left over. With 1 slot they are 0, 2, 1 and 5.
  for (unsigned frames : {0u, 2u, n, 2 * n + 3}) {
    SCOPED_TRACE("slots " + std::to_string(c.slots) + " frames " + std::to_string(frames) +
                 " codec " + std::to_string(c.codec));
    const std::string path = enc_test::scratch_path("order.mov");
    {
      auto enc = make_encoder(path, p, c.method);
      ASSERT_EQ(enc->get_slot_count(), c.slots);
      ASSERT_EQ(enc->is_deferred(), c.method != HapThreadingSingle);
      enc->set_worker_hook_for_tests(slow_even_frames, nullptr);
      for (unsigned k = 0; k < frames; ++k) {
        Test_Frame f = frame_k(p, k);
        // f is freed at the end of this pass while a deferred worker may still be busy with it, so
        // the call must have finished with the caller's pixels when it returns.
        enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
      }
      enc->flush_frames();
      enc->flush_frames();  // a second flush writes nothing
      if (frames == 0) {
        // A movie without frames cannot be finished; it must not pretend to be.
        try {
          enc->close();
          ADD_FAILURE() << "a movie without frames was closed";
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "STBL : Duration 0 for the file");
        }
        // The encoder is destroyed before the file is inspected, so this also checks that the
        // destructor does not finish the movie after close has refused to.
        enc.reset();
        EXPECT_FALSE(has_moov(path));
        remove(path.c_str());
        continue;
      }
      enc->close();  // flushes again: nothing more
    }
    const auto file = enc_test::read_file(path);
    const auto track = enc_test::read_track(file, "vide");
    ASSERT_TRUE(track.found);
    ASSERT_EQ(track.sample_count, frames);
    ASSERT_EQ(track.offsets.size(), frames);
    for (unsigned k = 0; k < frames; ++k) {
      const auto expected = encode_alone(p, frame_k(p, k));
      ASSERT_EQ(track.sizes[k], expected.size()) << "frame " << k;
      // Checked before the comparison below, which reads the file from this offset and would run
      // past its end if the sample table were wrong.
      ASSERT_LE(track.offsets[k] + track.sizes[k], file.size());
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + track.offsets[k]))
          << "frame " << k;
    }
    remove(path.c_str());
  }
}

// One slot appears in both modes, because a single slot can still be deferred. 128 is the largest
// slot count the encoder gives, and 32 comes through the automatic method.
INSTANTIATE_TEST_SUITE_P(Slots, MovieEncoderOrder,
                         testing::Values(Order_Case{1, HapThreadingSingle, 1},
                                         Order_Case{1, HapThreadingPerCore, 2},
                                         Order_Case{3, HapThreadingPerCore, 4},
                                         Order_Case{32, HapThreadingAuto, 1},
                                         Order_Case{128, HapThreadingPerCore, 3}),
                         [](const testing::TestParamInfo<Order_Case>& i) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores. The suffix keeps the two one-slot cases apart:
                           // 1_immediate and 1_deferred.
                           return std::to_string(i.param.slots) +
                                  (i.param.method == HapThreadingSingle ? "_immediate" : "_deferred");
                         });

// Single threading gives one immediate slot whatever the core count. The other methods give one
// deferred slot per core, up to 128, so 200 cores give 128. The value 7 is outside the named
// methods and must behave like the per-core one.
TEST(MovieEncoder, SlotCountAndMode) {
  struct Case {
    unsigned cores;
    HapThreadingMethod method;
    unsigned slots;
    bool deferred;
  } cases[] = {{8, HapThreadingSingle, 1, false},
               {8, HapThreadingPerCore, 8, true},
               {8, HapThreadingAuto, 8, true},
               {8, static_cast<HapThreadingMethod>(7), 8, true},
               {1, HapThreadingPerCore, 1, true},
               {200, HapThreadingPerCore, 128, true}};
  for (const Case& c : cases) {
    Cores_Override cores(c.cores);
    HAP_Mov_Encoder e("unused.mov", 16, 16, 32, ZRational{25, 1}, 0, 0, false, 0, false, 1.0f, 1,
                      c.method, 1, true, 0xF8);
    EXPECT_EQ(e.get_slot_count(), c.slots) << "cores " << c.cores << " method " << c.method;
    EXPECT_EQ(e.is_deferred(), c.deferred) << "cores " << c.cores << " method " << c.method;
  }
  EXPECT_FALSE(enc_test::file_exists("unused.mov"));
  // Without an override: the processors this process may run on, as nproc counts them.
  int st = 0;
  const unsigned online = static_cast<unsigned>(std::stoul(enc_test::run("nproc", &st)));
  ASSERT_EQ(st, 0);
  HAP_Mov_Encoder e("x", 16, 16, 32, ZRational{25, 1}, 0, 0, false, 0, false, 1.0f, 1,
                    HapThreadingPerCore, 1, true, 0xF8);
  // The core count is reported as found, while the slot count is capped: on a machine with 200
  // processors these would be 200 and 128.
  EXPECT_EQ(e.get_number_of_logical_cores(), online);
  EXPECT_EQ(e.get_slot_count(), std::min(online, 128u));
}

TEST(MovieEncoder, RefusesBadCodecBeforeCreatingTheFile) {
  const std::string path = enc_test::scratch_path("codec6.mov");
  try {
    // Movie codecs run from 0 to 5, so 6 is the first number past the range. Here the writer is
    // enabled, so a file would appear if it were opened before the codec is checked.
    HAP_Mov_Encoder e(path.c_str(), 16, 16, 32, ZRational{25, 1}, 0, 0, false, 0, false, 1.0f, 6,
                      HapThreadingSingle, 1, false, 0xF8);
    ADD_FAILURE() << "codec 6 accepted";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Unsupported HAP Codec");
  }
  EXPECT_FALSE(enc_test::file_exists(path));
}

// Nine frames over four slots make slots 0 to 3 come round again, so finished frames are also
// collected and dropped during the loop, not just at the close.
TEST(MovieEncoder, NoWriterEncodesAndWritesNothing) {
  Cores_Override cores(4);
  const std::string path = enc_test::scratch_path("nowriter.mov");
  Movie_Params p;
  auto enc = make_encoder(path, p, HapThreadingPerCore, true);
  // 16 sample frames x 2 channels x 2 bytes = 64 bytes, exactly what each audio call below
  // announces.
  unsigned char audio[64] = {};
  enc->set_audio_tracks_properties(1, 48000, 16, 2, false, ZAUDIO_MAPPING_DEFAULT);
  for (unsigned k = 0; k < 9; ++k) {
    Test_Frame f = frame_k(p, k);
    enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
    enc->add_audio_interleaved_for_track(audio, 16, 0);
  }
  enc->close();
  EXPECT_FALSE(enc->has_failed());
  EXPECT_FALSE(enc_test::file_exists(path));
}

// ---- Failures ----------------------------------------------------------------------------------

struct Fault_Plan {
  unsigned long long failing_frame;
  int sleep_ms;
  // Counts the hook calls that have finished their sleep. It is atomic because several workers run
  // the hook at the same time.
  std::atomic<int> finished{0};
};

// The count goes up before the throw, so the failing frame is included and a test can demand the
// full number of submitted frames. Set failing_frame to a number that is not reached to get a
// plain delay.
bool fail_one_frame(void* ctx, unsigned long long frame) {
  auto* plan = static_cast<Fault_Plan*>(ctx);
  std::this_thread::sleep_for(std::chrono::milliseconds(plan->sleep_ms));
  plan->finished.fetch_add(1);
  if (frame == plan->failing_frame) throw std::runtime_error("injected " + std::to_string(frame));
  return true;
}

// A worker's exception is kept in its slot until the host thread collects that slot. With 3 slots,
// frame 4 shares its slot with frames 1 and 7, so the error appears when frame 7 is added. With
// one slot it appears at frame 5, in immediate mode too.
TEST(MovieEncoderFailure, WorkerFailureComesBackAtTheSlotsNextUse) {
  for (HapThreadingMethod method : {HapThreadingSingle, HapThreadingPerCore}) {
    Cores_Override cores(3);
    const std::string path = enc_test::scratch_path("workerfail.mov");
    Movie_Params p;
    Fault_Plan plan{4, 1};
    {
      auto enc = make_encoder(path, p, method);
      enc->set_worker_hook_for_tests(fail_one_frame, &plan);
      const unsigned slots = enc->get_slot_count();
      unsigned k = 0;
      try {
        // k is declared outside the try so that the handler can tell which call raised the error.
        for (; k < 20; ++k) {
          Test_Frame f = frame_k(p, k);
          enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
        }
        ADD_FAILURE() << "the failure never came back";
      } catch (const std::runtime_error& err) {
        EXPECT_STREQ(err.what(), "injected 4");
        EXPECT_EQ(k, 4 + slots) << "raised when frame 4's slot is used again";
      }
      EXPECT_TRUE(enc->has_failed());
      // The movie now lacks frame 4: later frames, the flush and the close fail too.
      Test_Frame f = frame_k(p, 30);
      EXPECT_THROW(enc->add_packed_buffer(f.pixels.data(), f.stride, f.index), std::runtime_error);
      EXPECT_THROW(enc->flush_frames(), std::runtime_error);
      EXPECT_THROW(enc->close(), std::runtime_error);
    }
    EXPECT_FALSE(has_moov(path)) << "a movie missing a frame was finished";
    remove(path.c_str());
  }
}

// Six frames in eight slots reuse no slot, so nothing can be raised before the flush. A flush that
// threw as soon as it met frame 2 could leave frames 3 to 5 running, with the plan they point to
// about to go out of scope.
TEST(MovieEncoderFailure, FlushJoinsEverySlotThenThrowsTheFirstFailure) {
  Cores_Override cores(8);
  const std::string path = enc_test::scratch_path("flushfail.mov");
  Movie_Params p;
  Fault_Plan plan{2, 20};
  auto enc = make_encoder(path, p, HapThreadingPerCore);
  enc->set_worker_hook_for_tests(fail_one_frame, &plan);
  for (unsigned k = 0; k < 6; ++k) {
    Test_Frame f = frame_k(p, k);
    enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
  }
  try {
    enc->flush_frames();
    ADD_FAILURE() << "flush hid the failure";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "injected 2");
  }
  EXPECT_EQ(plan.finished.load(), 6) << "flush returned with workers still running";
  EXPECT_THROW(enc->close(), std::runtime_error);
}

TEST(MovieEncoderFailure, NonStandardExceptionFromAWorker) {
  Cores_Override cores(2);
  const std::string path = enc_test::scratch_path("oddthrow.mov");
  Movie_Params p;
  auto enc = make_encoder(path, p, HapThreadingPerCore);
  // The lambda captures nothing, so it converts to the plain function pointer the hook needs. Its
  // return type is written out because a body that only throws would be deduced as void.
  enc->set_worker_hook_for_tests([](void*, unsigned long long) -> bool { throw 42; }, nullptr);
  Test_Frame f = frame_k(p, 0);
  enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
  // The exception crosses threads with its own type: the int arrives as an int. Later calls report
  // the lost movie as a runtime_error instead.
  EXPECT_THROW(enc->flush_frames(), int);
  EXPECT_THROW(enc->close(), std::runtime_error);
}

TEST(MovieEncoderFailure, DestructorJoinsRunningWorkers) {
  // Deleting the encoder mid-render (the owner never flushed) must wait for every worker before
  // freeing the buffers they write (AddressSanitizer would see the use after free).
  Cores_Override cores(4);
  const std::string path = enc_test::scratch_path("dtor.mov");
  Movie_Params p;
  // The largest unsigned number is not reached by four frames, so no frame fails and the hook is
  // just a 30 ms delay.
  Fault_Plan plan{~0ull, 30};
  {
    auto enc = make_encoder(path, p, HapThreadingPerCore);
    enc->set_worker_hook_for_tests(fail_one_frame, &plan);
    for (unsigned k = 0; k < 4; ++k) {
      Test_Frame f = frame_k(p, k);
      enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
    }
  }
  // The count can be 4 here only if the destructor waited: the loop reuses no slot and nothing
  // calls flush or close.
  EXPECT_EQ(plan.finished.load(), 4);
  EXPECT_FALSE(has_moov(path));
  remove(path.c_str());
}

TEST(MovieEncoderFailure, FailedHandOverLosesTheMovie) {
  for (HapThreadingMethod method : {HapThreadingSingle, HapThreadingPerCore}) {
    Cores_Override cores(3);
    const std::string path = enc_test::scratch_path("handover.mov");
    Movie_Params p;
    {
      auto enc = make_encoder(path, p, method);
      Test_Frame f = frame_k(p, 0);
      enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
      // A row of 42 pixels at 4 bytes needs 168 bytes, so a stride of 4 is refused on the host
      // thread. Unlike a bad context index, this poisons the movie: the correct frame on the next
      // line is refused as well.
      EXPECT_THROW(enc->add_packed_buffer(f.pixels.data(), 4, 0), std::runtime_error);  // stride
      EXPECT_THROW(enc->add_packed_buffer(f.pixels.data(), f.stride, f.index), std::runtime_error);
      EXPECT_THROW(enc->close(), std::runtime_error);
    }
    EXPECT_FALSE(has_moov(path));
    remove(path.c_str());
  }
}

// The finished movie holds exactly the frames listed in `kept`, in order, each equal to that
// frame encoded alone.
void expect_movie_of(const std::string& path, const Movie_Params& p,
                     const std::vector<unsigned>& kept) {
  // A failed ASSERT leaves just this helper, so the calling test still goes on to remove its file.
  // The counts are checked before the loop because it indexes the track's sizes and offsets.
  const auto file = enc_test::read_file(path);
  const auto track = enc_test::read_track(file, "vide");
  ASSERT_TRUE(track.found);
  ASSERT_EQ(track.sample_count, kept.size());
  ASSERT_EQ(track.offsets.size(), kept.size());
  for (size_t s = 0; s < kept.size(); ++s) {
    const auto expected = encode_alone(p, frame_k(p, kept[s]));
    ASSERT_EQ(track.sizes[s], expected.size()) << "sample " << s;
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + track.offsets[s]))
        << "sample " << s << " is not frame " << kept[s];
  }
}

TEST(MovieEncoder, InvalidContextIndexIsRefusedAndTheMovieGoesOn) {
  for (HapThreadingMethod method : {HapThreadingSingle, HapThreadingPerCore}) {
    Cores_Override cores(3);
    const std::string path = enc_test::scratch_path("index.mov");
    Movie_Params p;
    {
      auto enc = make_encoder(path, p, method);
      for (unsigned k = 0; k < 8; ++k) {
        Test_Frame f = frame_k(p, k);
        if (k == 2 || k == 5) {
          try {
            // Contexts 0 to 2 exist, so 3 is the first invalid index; 255 below is the largest the
            // type holds. A refused call must take no place in the movie, so frame 3 follows frame
            // 1 directly.
            enc->add_packed_buffer(f.pixels.data(), f.stride, 3);
            ADD_FAILURE() << "index 3 accepted";
          } catch (const std::runtime_error& err) {
            EXPECT_STREQ(err.what(), "Invalid encodeur index");
          }
          EXPECT_THROW(enc->add_packed_buffer(f.pixels.data(), f.stride, 255), std::runtime_error);
          EXPECT_FALSE(enc->has_failed());
          continue;
        }
        enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
      }
      enc->flush_frames();
      enc->close();
    }
    expect_movie_of(path, p, {0, 1, 3, 4, 6, 7});
    remove(path.c_str());
  }
}

struct Empty_Plan {
  unsigned long long empty_a, empty_b;
};

// Compares with the frame number the encoder gives the hook, counted from 0, and returns false for
// the two frames that must come out empty.
bool empty_two_frames(void* ctx, unsigned long long frame) {
  const auto* plan = static_cast<const Empty_Plan*>(ctx);
  return frame != plan->empty_a && frame != plan->empty_b;
}

TEST(MovieEncoder, AnEmptyCollectedFrameIsSkippedWithItsWarning) {
  // Frame 1 is collected while later frames are submitted, frame 6 by the final flush.
  for (HapThreadingMethod method : {HapThreadingSingle, HapThreadingPerCore}) {
    Cores_Override cores(3);
    const std::string path = enc_test::scratch_path("empty.mov");
    Movie_Params p;
    Empty_Plan plan{1, 6};
    {
      auto enc = make_encoder(path, p, method);
      enc->set_worker_hook_for_tests(empty_two_frames, &plan);
      // Capturing starts after the encoder is set up, so whatever setup prints stays out of the
      // exact comparison below.
      testing::internal::CaptureStdout();
      for (unsigned k = 0; k < 7; ++k) {
        Test_Frame f = frame_k(p, k);
        enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
      }
      enc->flush_frames();
      enc->close();
      // The whole output is compared, so a third warning or any other text fails too. The number
      // in the message follows neither frame nor slot count: frames 1 and 6 both print 1, with one
      // slot and with three.
      EXPECT_EQ(ztest::excerpt(testing::internal::GetCapturedStdout()),
                "WARNING : Empty hap frame queue 1\nWARNING : Empty hap frame queue 1\n");
      EXPECT_FALSE(enc->has_failed());
    }
    expect_movie_of(path, p, {0, 2, 3, 4, 5});
    remove(path.c_str());
  }
}

TEST(MovieEncoderFailure, WriteErrorLosesTheMovie) {
  // /dev/full takes the header into the stream's buffer, then refuses the first real write.
  if (!enc_test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Movie_Params p;
  // 256 x 256 pixels are 64 x 64 blocks; at 8 bytes a block for Hap, that is 32768 bytes a frame.
  p.w = 256;
  p.h = 256;
  p.chunks = 0;  // 32 KiB a frame: past any stream buffer
  testing::internal::CaptureStdout();
  std::unique_ptr<HAP_Mov_Encoder> enc;
  try {
    enc = make_encoder("/dev/full", p, HapThreadingSingle);
  } catch (const std::exception& e) {
    // GoogleTest allows one stdout capture at a time, so it has to be ended on this early exit as
    // well.
    testing::internal::GetCapturedStdout();
    GTEST_SKIP() << "writer refused /dev/full at once: " << e.what();
  }
  bool thrown = false;
  for (unsigned k = 0; k < 8 && !thrown; ++k) {
    Test_Frame f = frame_k(p, k);
    try {
      enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  // A stream may hold data back, and the last frame is not collected until its slot is emptied, so
  // the error may come as late as the flush.
  if (!thrown) {
    EXPECT_THROW(enc->flush_frames(), std::runtime_error);
  }
  EXPECT_TRUE(enc->has_failed());
  Test_Frame f = frame_k(p, 9);
  EXPECT_THROW(enc->add_packed_buffer(f.pixels.data(), f.stride, f.index), std::runtime_error);
  EXPECT_THROW(enc->close(), std::runtime_error);
  enc.reset();
  testing::internal::GetCapturedStdout();
}

// ---- End to end through ffmpeg ----------------------------------------------------------------

TEST(MovieEncoderEndToEnd, AudioLengthEqualsVideoLengthWith32Slots) {
  if (!enc_test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  Cores_Override cores(32);
  Movie_Params p;
  p.w = 64;
  p.h = 48;
  p.fps = ZRational{30000, 1001};
  const unsigned rate = 48000;
  // Full sound, sound that stops early (padded with silence), sound that runs a little long.
  for (double audio_share : {1.0, 0.6, 1.02}) {
    SCOPED_TRACE("audio share " + std::to_string(audio_share));
    const unsigned frames = 75;
    const std::string path = enc_test::scratch_path("av.mov");
    // 75 frames at 30000/1001 last 2.5025 s, which is 120120 sample frames at 48 kHz. The shares
    // then send about 72072 for 0.6 and 122522 for 1.02, and the file must hold 120120 each time.
    const unsigned long long expected = static_cast<unsigned long long>(
        std::llround(frames * 1001.0 / 30000.0 * rate));
    const unsigned long long to_send = static_cast<unsigned long long>(expected * audio_share);
    std::vector<int16_t> sent;
    {
      auto enc = make_encoder(path, p, HapThreadingPerCore);
      ASSERT_EQ(enc->get_slot_count(), 32u);
      enc->set_audio_tracks_properties(1, rate, 16, 2, false, ZAUDIO_MAPPING_DEFAULT);
      unsigned long long done = 0;
      for (unsigned k = 0; k < frames; ++k) {
        Test_Frame f = frame_k(p, k);
        enc->add_packed_buffer(f.pixels.data(), f.stride, f.index);
        // The host's share of sound for frames 0..k, as whole sample frames.
        unsigned long long upto = std::min<unsigned long long>(
            to_send, (k + 1 == frames) ? to_send
                                       : static_cast<unsigned long long>((k + 1) * 1001ull * rate /
                                                                         30000ull));
        std::vector<int16_t> chunk;
        for (; done < upto; ++done) {
          // Left runs from -10000 to 9999 and right from -15999 to 0, at different slopes, so a
          // shifted sample or swapped channels would show. The unsigned arithmetic wraps below
          // zero and the cast to int16_t brings the negative value back.
          chunk.push_back(static_cast<int16_t>(done * 7 % 20000 - 10000));
          chunk.push_back(static_cast<int16_t>(-(done * 3 % 16000)));
        }
        if (!chunk.empty())
          enc->add_audio_interleaved_for_track(reinterpret_cast<unsigned char*>(chunk.data()),
                                               chunk.size() / 2, 0);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
      }
      enc->flush_frames();
      enc->close();
    }
    // ffmpeg as the reader: every frame decodes, and the sound is exactly the video's length.
    const std::string q = "'" + path + "'";
    int st = 0;
    const std::string count = enc_test::run(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 " + q, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(std::stoul(count), frames);
    const std::string pcm_path = path + ".pcm";
    enc_test::run("ffmpeg -v error -y -i " + q + " -map 0:a -f s16le -acodec pcm_s16le '" +
                      pcm_path + "'", &st);
    ASSERT_EQ(st, 0);
    const auto pcm = enc_test::read_file(pcm_path);
    ASSERT_EQ(pcm.size(), expected * 4) << "sample frames " << pcm.size() / 4;
    // Counted in single 16-bit values, not sample frames. Long sound is cut at the file's length;
    // after short sound, the values past this point must be zero.
    const size_t common = std::min<size_t>(sent.size(), pcm.size() / 2);
    const int16_t* got = reinterpret_cast<const int16_t*>(pcm.data());
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
      const int16_t want = i < common ? sent[i] : 0;
      ASSERT_EQ(got[i], want) << "sample " << i / 2 << " channel " << i % 2;
    }
    remove(pcm_path.c_str());
    remove(path.c_str());
  }
}

TEST(MovieEncoderEndToEnd, FfmpegDecodesEveryCodecCloseToTheSource) {
  // Opaque smooth frames through each codec ffmpeg reads (all but Hap R): decoded RGB stays near
  // the source, so sample descriptions, texture order and the opaque mapping all line up.
  if (!enc_test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  Cores_Override cores(4);
  const unsigned w = 64, h = 32, frames = 3;
  std::vector<unsigned char> src(w * h * 4);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      unsigned char* px = &src[(y * w + x) * 4];
      // Bytes are in A, R, G, B order. The largest values are 252, 248 and 222, so no ramp wraps
      // and the image stays smooth enough for the error limit.
      px[0] = 255;
      px[1] = static_cast<unsigned char>(x * 4);
      px[2] = static_cast<unsigned char>(y * 8);
      px[3] = static_cast<unsigned char>(128 + (x + y));
    }
  for (unsigned char codec : {1, 2, 3, 4}) {
    SCOPED_TRACE("movie codec " + std::to_string(codec));
    Movie_Params p;
    p.w = w;
    p.h = h;
    p.depth = 24;
    p.codec = codec;
    const std::string path = enc_test::scratch_path("codec.mov");
    {
      auto enc = make_encoder(path, p, HapThreadingPerCore);
      for (unsigned k = 0; k < frames; ++k) enc->add_packed_buffer(src.data(), w * 4, 0);
      enc->close();
    }
    const std::string raw = path + ".rgb";
    int st = 0;
    enc_test::run("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'",
                  &st);
    ASSERT_EQ(st, 0);
    const auto out = enc_test::read_file(raw);
    // 64 x 32 x 3 bytes x 3 frames = 18432. This also protects the indexing in the error loop.
    ASSERT_EQ(out.size(), size_t(w) * h * 3 * frames);
    double err = 0;
    // The same source was sent for each frame, so the modulo folds a pixel index back into one
    // frame. The added 1 skips the source's alpha byte.
    for (unsigned i = 0; i < w * h * frames; ++i)
      for (int c = 0; c < 3; ++c)
        err += std::abs(int(out[i * 3 + c]) - int(src[(i % (w * h)) * 4 + 1 + c]));
    EXPECT_LT(err / (w * h * frames * 3), 6.0);
    remove(raw.c_str());
    remove(path.c_str());
  }
}

TEST(MovieEncoderEndToEnd, HapRMoviesDecodeToTheirSourcePixels) {
  // ffmpeg reads no Hap R: the samples go through the Hap frame decoder, then Pillow's BC7
  // decoder, and must give back the frame they came from (and what our decoder reads).
  Cores_Override cores(3);
  const unsigned w = 40, h = 28, frames = 4;
  for (unsigned short chunks : {0, 1, 3}) {
    for (unsigned char depth : {24, 32}) {
      SCOPED_TRACE("chunks " + std::to_string(chunks) + " depth " + std::to_string(depth));
      Movie_Params p;
      p.w = w;
      p.h = h;
      p.codec = 5;
      p.chunks = chunks;
      p.depth = depth;
      const std::string path = enc_test::scratch_path("hapr.mov");
      std::vector<std::vector<unsigned char>> sources;
      {
        auto enc = make_encoder(path, p, HapThreadingPerCore);
        for (unsigned k = 0; k < frames; ++k) {
          // Smooth frames (a photograph's kind of content) with an alpha ramp.
          std::vector<unsigned char> src(w * h * 4);
          for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
              unsigned char* px = &src[(y * w + x) * 4];
              px[0] = static_cast<unsigned char>(40 + 4 * x + 3 * y + 10 * k);
              // Red reaches at most 5 x 39 + 20 x 3 = 255, green falls to 200 - 6 x 27 = 38, and
              // blue reaches 235, so these three do not wrap. The k terms make the frames differ,
              // so a sample in the wrong place shows.
              px[1] = static_cast<unsigned char>(5 * x + 20 * k);
              px[2] = static_cast<unsigned char>(200 - 6 * y);
              px[3] = static_cast<unsigned char>(x * y / 6 + 20 * k);
            }
          enc->add_packed_buffer(src.data(), w * 4, 0);
          sources.push_back(src);
        }
        enc->close();
      }
      const auto file = enc_test::read_file(path);
      const auto track = enc_test::read_track(file, "vide");
      ASSERT_EQ(track.sample_count, frames);
      ASSERT_EQ(track.offsets.size(), frames);
      for (unsigned k = 0; k < frames; ++k) {
        // BC7 stores 16 bytes for each 4 x 4 block: 10 x 7 blocks make 1120 bytes.
        std::vector<unsigned char> blocks(((w + 3) / 4) * ((h + 3) / 4) * 16);
        uint64_t used = 0;
        unsigned int format = 0;
        ASSERT_EQ(HapDecode(&file[track.offsets[k]], track.sizes[k], 0, nullptr, nullptr,
                            blocks.data(), blocks.size(), &used, &format),
                  0u);
        ASSERT_EQ(used, blocks.size());
        std::vector<unsigned char> theirs;
        try {
          theirs = pillow::decode_bc7(blocks, w, h, path);
        } catch (const std::exception& e) {
          FAIL() << e.what();
        }
        std::vector<unsigned char> ours(w * h * 4);
        ASSERT_EQ(bc7_decode_texture(blocks.data(), w, h, ours.data(), w * 4), 0u);
        // BC7 decoding is exactly defined, so the two decoders must agree on each bit; no
        // tolerance is needed here, unlike in the comparison with the source.
        EXPECT_EQ(theirs, ours) << "frame " << k;
        double err = 0;
        int worst = 0;
        for (unsigned i = 0; i < w * h; ++i)
          for (int c = 0; c < 4; ++c) {
            // The source is ARGB and the decoded pixel is RGBA, so colour c sits at source byte 1
            // + c and alpha at byte 0. At depth 24 the movie must be opaque, whatever alpha the
            // source had.
            const int want = c == 3 ? (depth == 24 ? 255 : sources[k][i * 4]) : sources[k][i * 4 + 1 + c];
            const int d = std::abs(want - int(theirs[i * 4 + c]));
            err += d;
            worst = std::max(worst, d);
          }
        EXPECT_LT(err / (w * h * 4), 3.0) << "frame " << k;
        // The mean alone could hide one bad block: 64 values off by 100 add just 6400 / 4480,
        // about 1.4, to it. The worst value catches that.
        EXPECT_LT(worst, 40) << "frame " << k;
      }
      remove(path.c_str());
    }
  }
}

}  // namespace
