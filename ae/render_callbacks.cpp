// Render callbacks: one movie encoder per output specification, from start to end of a render.
#include "ae/render_callbacks.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "ae/host_memory.h"
#include "ae/output_options.h"
#include "encoder/HAP_Mov_Encoder.h"
#include "platform/ae_sdk/AEFX_SuiteScoper.h"
#include "platform/ae_sdk/AEGP_SuiteHandler.h"
#include "platform/cf_string.h"
#include "utils/z_rational.h"

namespace {

// One output being rendered: its encoder and the frame size queried when it started.
struct ZHE_Render {
  // Owned by the map entry once start_adding has stored it, and deleted in My_EndAdding. The
  // struct has no destructor, so erasing an entry does not free the encoder.
  HAP_Mov_Encoder* encoder = nullptr;
  // My_AddFrame compares each frame with these two values, because the encoder is given no size
  // along with the pixels.
  A_long width = 0;
  A_long height = 0;
};

// Output specification -> its render. Touched only on the host thread.
std::map<AEIO_OutSpecH, ZHE_Render> g_outfiles;

const int kSimdPermission = 0xF8;
// Includes the terminator, so a report shows at most 255 bytes of text.
const size_t kReportSize = 256;

// Movie codec number of the encoder for a codec of the options record.
unsigned char movie_codec_of(DialogCodec codec) {
  // The two numberings differ: the first four dialog codecs move up by one, so HapQ goes from 2 to
  // 3, while HapAlphaOnly becomes 0 and HapR stays 5. An unlisted value is treated as Hap.
  switch (codec) {
    case DialogCodec_Hap: return 1;
    case DialogCodec_HapAlpha: return 2;
    case DialogCodec_HapQ: return 3;
    case DialogCodec_HapQAlpha: return 4;
    case DialogCodec_HapAlphaOnly: return 0;
    case DialogCodec_HapR: return 5;
    default: return 1;
  }
}

// Unknown stored values fall back to automatic threading instead of failing the render.
HapThreadingMethod threading_of(int32_t mode) {
  switch (mode) {
    case 1: return HapThreadingPerCore;
    case 2: return HapThreadingSingle;
    default: return HapThreadingAuto;
  }
}

// Shows short messages to the user through the host. It keeps a reference to the suite handler, so
// it must not outlive it; start_adding declares both as locals in that order.
class Reporter {
 public:
  Reporter(const AEGP_SuiteHandler& suites, AEGP_PluginID id) : suites_(suites), id_(id) {
    memset(buffer_, 0, sizeof buffer_);
  }
  // Shows `text` to the user as it is: never read as a format.
  void report(const char* text) {
    // The copy cuts overlong text, such as a long exception message, to fit the buffer.
    ZHE_CopyReportText(buffer_, sizeof buffer_, text);
    suites_.UtilitySuite6()->AEGP_ReportInfo(id_, buffer_);
  }
  // For callers that format a message themselves, since report() does no formatting. They must
  // stay within kReportSize.
  char* buffer() { return buffer_; }

 private:
  const AEGP_SuiteHandler& suites_;
  AEGP_PluginID id_;
  char buffer_[kReportSize];
};

// Hands a frame or an audio chunk to the encoder; what it throws becomes a line and 9988.
template <typename F>
A_Err hand_over(F&& add) {
  // Runs the callable at once and keeps exceptions from reaching the host. Runtime errors are
  // printed with their own text and the rest with a fixed line, but both give the same status.
  try {
    add();
  } catch (const std::runtime_error& e) {
    printf("Err add : %s\n", e.what());
    return ZHE_Err_AddFailed;
  } catch (...) {
    puts("Err inconnu add argb");
    return ZHE_Err_AddFailed;
  }
  return A_Err_NONE;
}

// The path buffer comes from new[] in utf16_path_to_c_str, so it needs delete[]; the default
// deleter for a single char would be wrong.
struct PathDeleter {
  void operator()(char* p) const { delete[] p; }
};

// Collects everything the encoder needs from the host, checks it, builds the encoder and only then
// stores it in g_outfiles. Until that last step a failure leaves no entry behind, so the same
// output can be started again. Most failures are both printed and shown to the user.
A_Err start_adding(AEIO_InData* basic_dataP, AEIO_OutSpecH outH) {
  AEGP_SuiteHandler suites(basic_dataP->pica_basicP);
  const AEGP_MemorySuite1* memory = suites.MemorySuite1();
  const AEGP_IOOutSuite4* io = suites.IOOutSuite4();
  Reporter reporter(suites, basic_dataP->aegp_plug_id);

  AEGP_MemHandle pathH = nullptr;
  A_Boolean reserved = false;
  A_Err err = io->AEGP_GetOutSpecFilePath(outH, &pathH, &reserved);
  // The handle is tested before the status: if one was returned along with an error, it still
  // reaches the free below, and the error is dealt with after that.
  if (!pathH) {
    puts("ERR path");
    return ZHE_Err_NoPath;
  }
  std::unique_ptr<char, PathDeleter> path;
  {
    // The inner scope ends the lock before the handle is freed.
    ZHE_HandleLock path_lock(memory);
    AEGP_MemSize size = 0;
    if (path_lock.lock(pathH) == A_Err_NONE && path_lock.ptr() &&
        memory->AEGP_GetMemHandleSize(pathH, &size) == A_Err_NONE) {
      // Only a path that ends inside its handle is read.
      const A_UTF16Char* units = static_cast<const A_UTF16Char*>(path_lock.ptr());
      size_t count = static_cast<size_t>(size / sizeof(A_UTF16Char));
      bool terminated = false;
      // The search stays within the handle: 10 bytes hold 5 units, so a zero must appear at index
      // 0 to 4. Without one the path stays null and the render is refused.
      for (size_t i = 0; i < count && !terminated; ++i) terminated = units[i] == 0;
      if (terminated) path.reset(utf16_path_to_c_str(units));
    }
  }
  memory->AEGP_FreeMemHandle(pathH);
  // Covers a failed lock, an unterminated path and a failed conversion alike, since each leaves
  // the pointer empty.
  if (!path) return ZHE_Err_NoPath;

  void* optionsPV = nullptr;
  if (!err) err = io->AEGP_GetOutSpecOptionsHandle(outH, &optionsPV);
  if (err || !optionsPV) {
    puts("ERROR : Unknown Error 1_3");
    reporter.report("Unknown Error 1_3");
    return ZHE_Err_StartFailed;
  }
  // Stays locked until the function returns, because `options` points into this memory and is read
  // right up to the construction of the encoder.
  ZHE_HandleLock options_lock(memory);
  err = options_lock.lock(static_cast<AEGP_MemHandle>(optionsPV));
  const ZHE_FlatFileOutputOptions* options =
      err ? nullptr : ZHE_CheckedOptions(memory, options_lock);
  // A failed lock is not handled here: err stays set, and the check after the queries ends the
  // call.
  if (!err && !options) {
    puts("ERROR : Unknown Error 1_3");
    reporter.report("Unknown Error 1_3");
    return ZHE_Err_StartFailed;
  }

  // Every query is made; the first failure is the one that counts.
  A_Time duration = {0, 1};
  A_long width = 0, height = 0;
  A_short depth = 0;
  A_FpLong sound_rate = 0;
  AEIO_SndEncoding sound_encoding = 0;
  AEIO_SndSampleSize sample_size = 0;
  AEIO_SndChannels channels = 0;
  // Keeps the earliest error: once err is set, later statuses are dropped.
  auto keep = [&err](A_Err e) {
    if (!err) err = e;
  };
  // This query and the next are skipped after an error, while the five below run regardless.
  if (!err) keep(io->AEGP_GetOutSpecDuration(outH, &duration));
  if (!err) keep(io->AEGP_GetOutSpecDimensions(outH, &width, &height));
  keep(io->AEGP_GetOutSpecDepth(outH, &depth));
  keep(io->AEGP_GetOutSpecSoundRate(outH, &sound_rate));
  keep(io->AEGP_GetOutSpecSoundEncoding(outH, &sound_encoding));
  keep(io->AEGP_GetOutSpecSoundSampleSize(outH, &sample_size));
  keep(io->AEGP_GetOutSpecSoundChannels(outH, &channels));
  // The encoder is told only whether there is alpha: 24 and 48 become 24, and everything else,
  // such as 64, becomes 32. The exact host depth is passed separately to the init calls.
  const unsigned char desc_depth = (depth == 24 || depth == 48) ? 24 : 32;
  // The encoder takes 16-bit sizes: anything else would be cut and misread.
  if (err || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
    puts("ERROR : Unknown Error 1_2");
    reporter.report("Unknown Error 1_2");
    return ZHE_Err_StartFailed;
  }

  // `options` cannot be null here: a null pointer either returned above or came with an error that
  // has just ended the call.
  const unsigned char codec = movie_codec_of(options->codec);

  A_Fixed fps = 0;
  A_Ratio hsf = {1, 1};
  err = io->AEGP_GetOutSpecFPS(outH, &fps);
  if (!err) err = io->AEGP_GetOutSpecHSF(outH, &hsf);
  // Guards the division below against a zero denominator, and refuses zero or negative ratios. The
  // starting value of 1/1 passes, so a failed query goes on to the err check that follows.
  if (hsf.den == 0 || hsf.num <= 0) {
    snprintf(reporter.buffer(), kReportSize, "Unsupported aspect ratio : %d ; %d.",
             static_cast<int>(hsf.num), static_cast<unsigned>(hsf.den));
    suites.UtilitySuite6()->AEGP_ReportInfo(basic_dataP->aegp_plug_id, reporter.buffer());
    return ZHE_Err_StartFailed;
  }
  const float pixel_aspect = static_cast<float>(hsf.num) / static_cast<float>(hsf.den);
  if (err) {
    puts("ERROR : Unknown Error 1_1");
    reporter.report("Unknown Error 1_1");
    return ZHE_Err_StartFailed;
  }
  // A second start for the same output would overwrite the stored pointer and lose the running
  // encoder, so it is refused.
  if (g_outfiles.count(outH)) {
    puts("ERROR : File already exist");
    reporter.report("File already exist.");
    return ZHE_Err_StartFailed;
  }

  // Stays 0 when Snappy is off. When it is on, the count is cut to 16 bits before the zero test,
  // so a stored 0 or 65536 both end up as 1 chunk.
  unsigned short chunks = 0;
  if (options->use_snappy) {
    chunks = static_cast<unsigned short>(options->chunks_count);
    if (chunks == 0) chunks = 1;
  }

  // Declared outside the try so that the handler can delete it. If the constructor throws it is
  // still null, and deleting null does nothing.
  HAP_Mov_Encoder* encoder = nullptr;
  try {
    ZRational rate = {0, 0};
    // The host gives the rate as a 16.16 fixed-point number, so 30 frames per second arrives as
    // 1966080; the encoder wants a fraction.
    fix_ae_to_z_rational(&rate, fps);
    int32_t quality = options->lossy_quality;
    // The record may come from a stored project with any number in this field: 0 becomes 1 and 9
    // becomes 3.
    if (quality < 1) quality = 1;
    if (quality > 3) quality = 3;
    encoder = new HAP_Mov_Encoder(path.get(), static_cast<unsigned short>(width),
                                  static_cast<unsigned short>(height), desc_depth, rate, 0, chunks,
                                  false, 0, false, pixel_aspect, codec,
                                  threading_of(options->frame_threading_mode),
                                  static_cast<unsigned char>(quality), false, kSimdPermission);
    // Sound is set up for mono and stereo only; with any other channel count no track is declared.
    if (channels == 1 || channels == 2) {
      // Truncated toward zero; a rate no 32-bit count holds (or NaN) goes on as 0 Hz, which the
      // writer refuses with its own message, instead of an undefined conversion.
      const unsigned int rate = (sound_rate >= 0.0 && sound_rate < 4294967296.0)
                                    ? static_cast<unsigned int>(sound_rate)
                                    : 0;
      // Sample sizes are in bytes and become bits here: 2 gives 16 and 4 gives 32. One track is
      // declared, which My_AddSoundChunk addresses as track 0. The mapping plays no part with one
      // or two channels.
      encoder->set_audio_tracks_properties(
          1, rate, static_cast<unsigned short>(sample_size * 8),
          static_cast<unsigned int>(channels), sample_size == 4, ZAUDIO_MAPPING_DEFAULT);
    }
    const unsigned short host_depth = static_cast<unsigned short>(depth);
    // The input layouts must agree with My_AddFrame, which passes index 0 for 8-bit ARGB frames
    // and index 1 for 16-bit ones.
    encoder->init_encodeur(DXTENC_PIX_ARGB8, host_depth, DXTENC_PAD_REPEAT, 0);
    encoder->init_supp_encodeur(DXTENC_PIX_ARGB15_1_LE, host_depth, DXTENC_PAD_REPEAT, 0, 1);
    encoder->init_supp_encodeur(DXTENC_PIX_ARGB15_1_LE, host_depth, DXTENC_PAD_REPEAT, 0, 2);
  } catch (const std::exception& e) {
    // Runtime and out-of-memory failures alike: the user sees the failure's own text.
    reporter.report(e.what());
    delete encoder;
    return ZHE_Err_StartFailed;
  }
  try {
    // Ownership passes to the map here. Inserting may run out of memory, in which case the handler
    // frees the encoder and My_StartAdding turns the exception into a status.
    g_outfiles[outH] = ZHE_Render{encoder, width, height};
  } catch (...) {
    delete encoder;
    throw;
  }
  return A_Err_NONE;
}

}  // namespace

// Always terminates the buffer when it has at least one byte, and treats null text as empty. Text
// that does not fit is cut at a character boundary: with size 4 and "abé", whose last letter takes
// two bytes, n starts at 3, steps back to 2, and "ab" is copied.
void ZHE_CopyReportText(char* buffer, size_t size, const char* text) {
  if (!buffer || size == 0) return;
  if (!text) text = "";
  // Looks at no more than size - 1 bytes, which leaves room for the terminator. Reading text[n]
  // next is valid, as it is either the end of the text or the first byte that does not fit.
  size_t n = strnlen(text, size - 1);
  if (text[n] != '\0') {
    // Cut before a UTF-8 continuation byte so no character is split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// Converts a zero-terminated path to UTF-8 in a buffer that the caller must release with delete[].
// Null comes back for a null path or any failed allocation. There is no length limit on the scan,
// so the caller has to make sure a terminator exists, as start_adding does.
char* utf16_path_to_c_str(const A_UTF16Char* path) {
  if (!path) return nullptr;
  uint32_t count = 0;
  while (path[count] != 0) ++count;
  // The length is in bytes, two per unit, and the final false says that no byte order mark is
  // expected.
  CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                          static_cast<CFIndex>(count) * 2, kCFStringEncodingUTF16LE,
                                          false);
  if (!s) return nullptr;
  CFIndex length = CFStringGetLength(s);
  // One extra character is counted so that the terminator has room even for an empty path.
  CFIndex max_size = CFStringGetMaximumSizeForEncoding(length + 1, kCFStringEncodingUTF8);
  // The non-throwing form is used so that the string can be released on failure; an exception
  // would skip CFRelease.
  char* buffer = max_size > 0 ? new (std::nothrow) char[static_cast<size_t>(max_size)] : nullptr;
  if (!buffer) {
    CFRelease(s);
    return nullptr;
  }
  CFIndex used = 0;
  // Characters that cannot be converted become '?'. The limit of max_size - 1 keeps the last byte
  // free for the terminator, which goes right after the bytes actually written.
  CFStringGetBytes(s, CFRange{0, length}, kCFStringEncodingUTF8, '?', false,
                   reinterpret_cast<UInt8*>(buffer), max_size - 1, &used);
  buffer[used] = '\0';
  CFRelease(s);
  return buffer;
}

// Adds only the exception barrier around start_adding, whose objects release their locks and the
// path as the stack unwinds.
A_Err My_StartAdding(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, A_long) {
  try {
    return start_adding(basic_dataP, outH);
  } catch (...) {
    return ZHE_Err_StartFailed;
  }
}

// Checks a frame against the render it belongs to before handing its pixels over. Only 8-bit and
// 16-bit ARGB pass; any other format is refused.
A_Err My_AddFrame(AEIO_InData* basic_dataP, AEIO_OutSpecH outH, A_long, A_long,
                  const PF_EffectWorld* wP, const A_LPoint*, A_Boolean, AEIO_InterruptFuncs*) {
  try {
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    A_Err err;
    {
      // The inner scope gives the suite back as soon as the format is known, before any encoding
      // starts.
      AEFX_SuiteScoper<PF_WorldSuite2> world(basic_dataP->pica_basicP, kPFWorldSuite,
                                             kPFWorldSuiteVersion2);
      err = world->PF_GetPixelFormat(wP, &format);
    }
    auto it = g_outfiles.find(outH);
    if (it == g_outfiles.end()) {
      puts("Erreur AddFrame 2_1");
      return ZHE_Err_AddFailed;
    }
    if (!it->second.encoder) {
      puts("Erreur AddFrame 2_2");
      return ZHE_Err_AddFailed;
    }
    // The format status is looked at only now, so an unknown output is reported first.
    if (err) return ZHE_Err_AddFailed;
    unsigned char index;
    long pixel_bytes;
    if (format == PF_PixelFormat_ARGB32) {
      index = 0;
      pixel_bytes = 4;
    } else if (format == PF_PixelFormat_ARGB64) {
      index = 1;
      pixel_bytes = 8;
    } else {
      return ZHE_Err_AddFailed;
    }
    // The encoder reads the size of the render: a frame of any other size would be misread.
    const ZHE_Render& render = it->second;
    // Rows may be longer than the pixels need, but not shorter: at width 1920 an 8-bit frame needs
    // at least 7680 bytes per row and a 16-bit one 15360. A negative row size fails the same test.
    if (!wP || !wP->data || wP->width != render.width || wP->height != render.height ||
        static_cast<long>(wP->rowbytes) < static_cast<long>(render.width) * pixel_bytes) {
      printf("Erreur AddFrame 2_3 : frame %dx%d (row bytes %d) for a render of %dx%d\n",
             wP ? static_cast<int>(wP->width) : 0, wP ? static_cast<int>(wP->height) : 0,
             wP ? static_cast<int>(wP->rowbytes) : 0, static_cast<int>(render.width),
             static_cast<int>(render.height));
      return ZHE_Err_AddFailed;
    }
    // Capturing by reference is fine because hand_over calls the lambda before it returns.
    return hand_over([&] {
      render.encoder->add_packed_buffer(static_cast<unsigned char*>(wP->data),
                                        static_cast<long>(wP->rowbytes), index);
    });
  } catch (...) {
    puts("Err inconnu add argb");
    return ZHE_Err_AddFailed;
  }
}

// Passes interleaved samples to track 0, the one declared by start_adding. The encoder takes a
// non-const pointer, hence the cast.
A_Err My_AddSoundChunk(AEIO_InData*, AEIO_OutSpecH outH, const A_Time*, A_u_long num_samplesLu,
                       const void* dataPV) {
  try {
    auto it = g_outfiles.find(outH);
    if (it == g_outfiles.end() || !it->second.encoder) return ZHE_Err_AddFailed;
    HAP_Mov_Encoder* encoder = it->second.encoder;
    return hand_over([&] {
      encoder->add_audio_interleaved_for_track(
          static_cast<unsigned char*>(const_cast<void*>(dataPV)), num_samplesLu, 0);
    });
  } catch (...) {
    puts("Err inconnu add argb");
    return ZHE_Err_AddFailed;
  }
}

// Finishes the movie and frees the encoder. An output without an entry, for example because its
// start failed, counts as success.
A_Err My_EndAdding(AEIO_InData*, AEIO_OutSpecH outH, A_long) {
  try {
    auto it = g_outfiles.find(outH);
    if (it == g_outfiles.end()) {
      puts("Erreur EndAdding, goutfiles introuvable");
      return A_Err_NONE;
    }
    // The pointer must be taken out first, since erasing the entry makes `it` invalid.
    HAP_Mov_Encoder* encoder = it->second.encoder;
    // The entry goes whatever happens: the encoder joins its workers before it is freed, and a
    // movie that could not be finished must not block a new render of the same output.
    g_outfiles.erase(it);
    A_Err result = A_Err_NONE;
    try {
      if (encoder) {
        // Frames still in progress have to be written out before the movie is closed, so the order
        // of these two calls matters.
        encoder->flush_frames();
        encoder->close();
      }
    } catch (const std::runtime_error& e) {
      printf("Err enAdding runtime : %s\n", e.what());
      result = ZHE_Err_EndFailed;
    } catch (...) {
      puts("Erreur EndAdding, exception levee");
      result = ZHE_Err_EndFailed;
    }
    // Placed after the handlers so that it runs whether or not finishing succeeded; a null encoder
    // is fine here.
    delete encoder;
    return result;
  } catch (...) {
    puts("Erreur EndAdding, exception levee");
    return ZHE_Err_EndFailed;
  }
}
