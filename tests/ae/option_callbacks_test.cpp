// The option callbacks through the loaded module: record creation, description, depths,
// flatten and restore, and host failures.
#include <string.h>

#include <string>
#include <vector>

#include "ae/output_options.h"
#include "tests/ae/module_fixture.h"
#include "tests/excerpt.h"

namespace {

using ztest::ModuleTest;

// Drives the option callbacks of the loaded module and reads the results from the host: returned
// status, output settings and the bytes behind the options handle. A typical test makes an output
// with new_output_with_options, edits its record in place, calls a callback and deletes the output
// before checking the balance. The pointer returned here looks straight into the vector given to
// it, so edits reach the plug-in without a copy, and it is valid only while that vector is neither
// resized nor freed.
ZHE_FlatFileOutputOptions* rec(std::vector<unsigned char>& bytes) {
  return reinterpret_cast<ZHE_FlatFileOutputOptions*>(bytes.data());
}

// Returns only the sub_type text, the part that varies with the record. The name and type are
// checked here because they stay the same even when the description is "Error".
std::string output_info(ModuleTest* t, const AEIO_FunctionBlock4* cb, AEIO_InData* in,
                        AEIO_OutSpecH outH) {
  AEIO_Verbiage v;
  // Zeroed so that a string the callback leaves alone reads as empty instead of as stray memory.
  memset(&v, 0, sizeof v);
  EXPECT_EQ(cb->AEIO_GetOutputInfo(in, outH, &v), A_Err_NONE);
  EXPECT_STREQ(v.name, "filename");
  EXPECT_STREQ(v.type, "Zelvo HAP Mov files");
  (void)t;
  return v.sub_type;
}

class OptionCallbacks : public ModuleTest {};

TEST_F(OptionCallbacks, ANewOutputGetsTheDefaults) {
  AEIO_OutSpecH outH = new_output_with_options();
  std::vector<unsigned char> bytes = record_bytes(outH);
  ASSERT_EQ(bytes.size(), 48u);
  ZHE_FlatFileOutputOptions want;
  InitOptions(&want);
  // Compares all 48 bytes, so reserved fields and padding have to match the defaults too.
  EXPECT_EQ(0, memcmp(bytes.data(), &want, 48));
  host->spec(outH).depth = 24;
  EXPECT_EQ(output_info(this, cb, in, outH), "Mov HAP ; Normal ; 8 chunks\n");
  host->delete_output(outH);
  EXPECT_EQ(host->live_handles(), 0u);
  expect_balanced();
}

TEST_F(OptionCallbacks, DescriptionFollowsTheRecord) {
  // Quality appears in the text for codecs 0, 1, 2 and 5 but not for 3, 4 or the invalid 9, and a
  // value out of range, such as 7, leaves its place empty. Without snappy the chunk count gives
  // way to "No Snappy". Codec 6 is settled by the call itself, which writes to the record: the
  // rows at depth 32 and 64 end as codec 1, those at 24 and 48 as codec 0, and depth 16 keeps 6
  // and gets a text of its own.
  struct Case {
    int codec;
    bool snappy;
    int chunks;
    int quality;
    int depth;
    const char* text;
    int codec_after;
  } cases[] = {
      {2, false, 8, 2, 24, "Mov HAPQ ; No Snappy\n", 2},
      {5, true, 16, 2, 24, "Mov HAP R ; Normal ; 16 chunks\n", 5},
      {1, false, 8, 3, 32, "Mov HAPA ; Slow ; No Snappy\n", 1},
      {3, true, 4, 1, 64, "Mov HAPQA ; 4 chunks\n", 3},
      {4, true, 64, 1, 48, "Mov HAPAlpha Only ; 64 chunks\n", 4},
      {0, true, 8, 7, 24, "Mov HAP ;  ; 8 chunks\n", 0},
      {9, true, 8, 2, 24, "Invalid codec ; 8 chunks\n", 9},
      {6, true, 8, 1, 64, "Mov HAPA ; Fast ; 8 chunks\n", 1},
      {6, true, 8, 1, 32, "Mov HAPA ; Fast ; 8 chunks\n", 1},
      {6, false, 8, 2, 24, "Mov HAP ; Normal ; No Snappy\n", 0},
      {6, false, 8, 2, 48, "Mov HAP ; Normal ; No Snappy\n", 0},
      {6, true, 8, 2, 16, "WIP HAP Mov encoder, Depth inconnue", 6},
  };
  for (const Case& c : cases) {
    AEIO_OutSpecH outH = new_output_with_options();
    ZHE_FlatFileOutputOptions* o = rec(record_bytes(outH));
    o->codec = static_cast<DialogCodec>(c.codec);
    o->use_snappy = c.snappy;
    o->chunks_count = c.chunks;
    o->lossy_quality = c.quality;
    host->spec(outH).depth = static_cast<A_short>(c.depth);
    EXPECT_EQ(output_info(this, cb, in, outH), c.text) << "codec " << c.codec << " depth " << c.depth;
    // Looks the record up again through the output instead of using o, so it sees what the output
    // holds after the call.
    EXPECT_EQ(rec(record_bytes(outH))->codec, c.codec_after) << "codec " << c.codec;
    host->delete_output(outH);
  }
  expect_balanced();
}

TEST_F(OptionCallbacks, DescriptionWithoutAUsableRecordIsError) {
  AEIO_OutSpecH outH = host->new_output();  // no record at all
  // The call itself still succeeds, as output_info checks; only the text tells that there is no
  // record.
  EXPECT_EQ(output_info(this, cb, in, outH), "Error");
  // A record too short to hold the fields, or without the magic.
  for (size_t size : {size_t{8}, size_t{48}}) {
    std::vector<unsigned char> junk(size, 0x11);
    host->spec(outH).options = host->new_handle(junk.data(), junk.size(), "junk");
    EXPECT_EQ(output_info(this, cb, in, outH), "Error");
    // A pattern that must survive: with an unusable record the callback returns success and leaves
    // the flags as they were.
    AEIO_SupportedDepthFlags depths = 0x5555;
    EXPECT_EQ(cb->AEIO_GetDepths(in, outH, &depths), A_Err_NONE);
    EXPECT_EQ(depths, 0x5555u);
    // The test made this handle, so it frees it and clears the field. Otherwise the next round
    // would lose it, or delete_output would meet a handle already freed.
    host->free_handle(static_cast<AEGP_MemHandle>(host->spec(outH).options));
    host->spec(outH).options = nullptr;
  }
  host->delete_output(outH);
  expect_balanced();
}

TEST_F(OptionCallbacks, DepthsByCodec) {
  // Indexed by codec. Codec 5 accepts both groups, 0x840 | 0x1080 = 0x18C0, and the unsettled
  // codec 6 gets the same flags as codec 0.
  const AEIO_SupportedDepthFlags want[] = {0x840, 0x1080, 0x840, 0x1080, 0x840, 0x18C0, 0x840};
  AEIO_OutSpecH outH = new_output_with_options();
  for (int codec = 0; codec <= 6; ++codec) {
    rec(record_bytes(outH))->codec = static_cast<DialogCodec>(codec);
    AEIO_SupportedDepthFlags depths = 0;
    EXPECT_EQ(cb->AEIO_GetDepths(in, outH, &depths), A_Err_NONE);
    EXPECT_EQ(depths, want[codec]) << "codec " << codec;
  }
  AEIO_OutSpecH bare = host->new_output();
  AEIO_SupportedDepthFlags untouched = 1;
  EXPECT_EQ(cb->AEIO_GetDepths(in, bare, &untouched), A_Err_NONE);
  EXPECT_EQ(untouched, 1u);
  host->delete_output(outH);
  host->delete_output(bare);
  expect_balanced();
}

TEST_F(OptionCallbacks, FlattenedCopyRestoresTheSameRecord) {
  AEIO_OutSpecH outH = new_output_with_options();
  ZHE_FlatFileOutputOptions* o = rec(record_bytes(outH));
  o->codec = DialogCodec_HapQAlpha;
  o->use_snappy = false;
  o->chunks_count = 13;
  o->lossy_quality = 3;
  o->frame_threading_mode = 2;
  // The reserved fields get four different bytes each, so their position and byte order show in
  // the stored form: 0x01020304 at offset 28 is stored as 4, 3, 2, 1.
  o->reserved_28 = 0x01020304;
  o->reserved_44 = 0xA0B0C0D0;
  const std::vector<unsigned char> live = record_bytes(outH);

  AEIO_Handle flatH = nullptr;
  ASSERT_EQ(cb->AEIO_GetFlatOutputOptions(in, outH, &flatH), A_Err_NONE);
  ASSERT_NE(flatH, nullptr);
  // A copy, since the handle behind it is freed when the output is restored further down.
  const std::vector<unsigned char> flat = *host->handle_bytes(flatH);
  ASSERT_EQ(flat.size(), 48u);
  // The stored form written out by hand, so a change of layout fails here even if flatten and
  // restore still agree with each other.
  const unsigned char golden[48] = {'Z', 'E', 'L', '!', 1, 0, 0, 0, 3, 0, 0, 0, 1, 1, 0, 0,
                                    13,  0,   0,   0,   3, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1,
                                    0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(0, memcmp(flat.data(), golden, 48));
  for (int i = 0; i < 48; ++i) {
    // Byte 4 is the flattened flag, 1 in the stored copy and 0 in the live record, and is the one
    // byte allowed to differ.
    if (i == 4) continue;
    EXPECT_EQ(flat[i], live[i]) << "byte " << i;
  }

  // The host rebuilds an output from the stored copy.
  AEIO_OutSpecH restored = host->new_output();
  // From here the stored handle belongs to the output, and AEIO_InitOutputSpec puts a new live
  // record in its place.
  host->spec(restored).options = flatH;
  A_Boolean interacted = true;
  ASSERT_EQ(cb->AEIO_InitOutputSpec(in, restored, &interacted), A_Err_NONE);
  EXPECT_FALSE(interacted);
  EXPECT_FALSE(host->is_live_handle(flatH)) << "the stored copy is freed once restored";
  // Equality over all bytes also shows that the flattened flag went back to 0.
  EXPECT_EQ(record_bytes(restored), live);
  host->delete_output(outH);
  host->delete_output(restored);
  EXPECT_EQ(host->live_handles(), 0u);
  expect_balanced();
}

TEST_F(OptionCallbacks, AStoredRecordThatIsNotOursGivesTheDefaults) {
  ZHE_FlatFileOutputOptions defaults;
  InitOptions(&defaults);
  // The cut-short case has nine bytes with codec 5 in the last one. The defaults must still come
  // out with codec 0, so nothing is taken from a partial record.
  struct Case {
    std::vector<unsigned char> stored;
  } cases[] = {{std::vector<unsigned char>(48, 0x42)},
               {{'Z', 'E', 'L', '!', 0, 0, 0, 0, 5}},  // the magic but cut short
               {{}}};
  for (const Case& c : cases) {
    ztest::StdoutCapture out;
    AEIO_OutSpecH outH = host->new_output();
    host->spec(outH).options = host->new_handle(c.stored.data(), c.stored.size(), "stored");
    // Also shows that a null pointer is accepted for the interacted flag.
    ASSERT_EQ(cb->AEIO_InitOutputSpec(in, outH, nullptr), A_Err_NONE);
    EXPECT_EQ(0, memcmp(record_bytes(outH).data(), &defaults, 48));
    EXPECT_EQ(ztest::excerpt(out.text()), "ERR Not ZHE Options\n");
    host->delete_output(outH);
  }
  // The test never frees the stored handles itself, so zero means that refused records are
  // released as well.
  EXPECT_EQ(host->live_handles(), 0u);
  expect_balanced();
}

TEST_F(OptionCallbacks, SettingsChangedFixesAnUnknownDepth) {
  // Depths 16 and 0 become 32 and 48 is kept. An output marked missing keeps even the unknown 16.
  struct Case {
    bool missing;
    A_short depth;
    A_short after;
  } cases[] = {{false, 16, 32}, {true, 16, 16}, {false, 48, 48}, {false, 0, 32}};
  for (const Case& c : cases) {
    AEIO_OutSpecH outH = new_output_with_options();
    // The callback sets the options handle as part of its work, so this checks that the output
    // ends up with the same handle it had.
    void* options = host->spec(outH).options;
    host->spec(outH).missing = c.missing;
    host->spec(outH).depth = c.depth;
    EXPECT_EQ(cb->AEIO_OutputInfoChanged(in, outH), A_Err_NONE);
    EXPECT_EQ(host->spec(outH).depth, c.after);
    EXPECT_EQ(host->spec(outH).options, options);
    host->delete_output(outH);
  }
  expect_balanced();
}

// Every host call of the option callbacks failing in turn: each callback returns the failure
// exactly where its sequence hands that call's status back (and 0 where it does not make the call,
// or goes on without it), and leaves no lock held and no handle lost.
TEST_F(OptionCallbacks, HostFailuresComeBackAndLeaveHandlesBalanced) {
  // One column per callback, in the order they are called below. For example, a refused free shows
  // only under init, the callback that frees the stored copy.
  struct Case {
    const char* call;
    A_Err init, flat, info, depths, changed;
  } cases[] = {
      {"AEGP_NewMemHandle", 55, 55, 0, 0, 0},
      {"AEGP_SetOutSpecOptionsHandle", 55, 0, 0, 0, 55},
      {"AEGP_LockMemHandle", 55, 55, 0, 55, 0},
      {"AEGP_UnlockMemHandle", 55, 55, 55, 55, 55},
      {"AEGP_GetOutSpecOptionsHandle", 0, 55, 55, 55, 55},
      {"AEGP_GetOutSpecDepth", 0, 0, 0, 0, 55},
      {"AEGP_GetOutSpecIsMissing", 0, 0, 0, 0, 55},
      {"AEGP_FreeMemHandle", 55, 0, 0, 0, 0},
      {"AEGP_SetOutSpecDepth", 0, 0, 0, 0, 55},  // the output's depth 16 is replaced
      {"AEGP_GetMemHandleSize", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const char* call = c.call;
    host.reset();  // a fresh host: a refused unlock or free stays with the host that refused it
    // Run by hand because cb and in still point into the host just dropped; it loads the module
    // again and sets both anew.
    SetUp();
    AEIO_OutSpecH outH = new_output_with_options();
    AEIO_OutSpecH stored = host->new_output();
    ZHE_FlatFileOutputOptions flat;
    InitOptions(&flat);
    host->spec(stored).options = host->new_handle(&flat, sizeof flat, "stored");
    // Depth 16 is what makes AEIO_OutputInfoChanged reach AEGP_SetOutSpecDepth; with a known depth
    // that row would see 0.
    host->spec(outH).depth = 16;
    // Set only now, because making the two outputs uses some of the same host calls.
    host->fail_call(call, 55);

    EXPECT_EQ(cb->AEIO_InitOutputSpec(in, stored, nullptr), c.init) << call;
    AEIO_Handle flatH = nullptr;
    EXPECT_EQ(cb->AEIO_GetFlatOutputOptions(in, outH, &flatH), c.flat) << call;
    AEIO_Verbiage v;
    EXPECT_EQ(cb->AEIO_GetOutputInfo(in, outH, &v), c.info) << call;
    AEIO_SupportedDepthFlags depths = 0;
    EXPECT_EQ(cb->AEIO_GetDepths(in, outH, &depths), c.depths) << call;
    EXPECT_EQ(cb->AEIO_OutputInfoChanged(in, outH), c.changed) << call;
    // A host that refuses an unlock or a free keeps what it refused; anything else is ours.
    const bool refuses_unlock = std::string(call) == "AEGP_UnlockMemHandle";
    const bool refuses_free = std::string(call) == "AEGP_FreeMemHandle";
    if (!refuses_unlock) {
      EXPECT_EQ(host->locks_held(), 0) << call;
    }

    // Failures end before the clean-up, so it does not run into the one under test.
    host->clear_failures();
    // After a failed flatten flatH may be null or already freed, so both are checked before it is
    // freed here.
    if (flatH && host->is_live_handle(flatH)) host->free_handle(flatH);
    host->delete_output(outH);
    host->delete_output(stored);
    if (!refuses_unlock && !refuses_free) {
      EXPECT_EQ(host->live_handles(), 0u) << call;
    }
  }
  EXPECT_EQ(host->suites_held(), 0);
}

TEST_F(OptionCallbacks, AMissingSuiteIsAStatusNotAnException) {
  AEIO_OutSpecH outH = new_output_with_options();
  // Refused only after the first output exists, since making its record needs the memory suite.
  host->refuse_suite(kAEGPMemorySuite);
  AEIO_Verbiage v;
  AEIO_SupportedDepthFlags depths = 0;
  AEIO_Handle flatH = nullptr;
  EXPECT_NE(cb->AEIO_GetOutputInfo(in, outH, &v), A_Err_NONE);
  EXPECT_NE(cb->AEIO_GetDepths(in, outH, &depths), A_Err_NONE);
  EXPECT_NE(cb->AEIO_GetFlatOutputOptions(in, outH, &flatH), A_Err_NONE);
  EXPECT_NE(cb->AEIO_OutputInfoChanged(in, outH), A_Err_NONE);
  EXPECT_NE(cb->AEIO_InitOutputSpec(in, host->new_output(), nullptr), A_Err_NONE);
  expect_balanced();
}

}  // namespace
