// Loading the module: what it exports, what it registers, and how it meets host failures.
#include <dlfcn.h>
#include <stdio.h>

#include <array>
#include <string>

#include "ae/plugin_entry.h"
#include "tests/ae/module_fixture.h"
#include "tests/excerpt.h"
#include "tests/time_limit.h"

namespace {

using ztest::ModuleTest;

// Checks the built plug-in from the host's side: the symbols it exports, the record and callback
// table it hands over, and the status it returns when loading goes wrong. The first test only has
// nm read the library file. The ModuleTest cases start with the module already loaded by SetUp,
// while the registration cases build their own AeHost, because a failure has to be set before
// load_plugin runs. The last test calls the entry functions directly with null records.
TEST(ModuleExports, OnlyTheEntryPoint) {
  const std::string cmd = "nm -D --defined-only " + ztest::plugin_path();
  const ztest::Limited nm = ztest::run_limited(cmd);
  ASSERT_EQ(nm.wait_status, 0) << cmd;
  std::string names;
  // Takes one line per pass. A last line without a newline ends at the end of the text, so at =
  // end + 1 still moves past it and the loop stops.
  for (size_t at = 0, end; at < nm.out.size(); at = end + 1) {
    end = nm.out.find('\n', at);
    if (end == std::string::npos) end = nm.out.size();
    const std::string l = nm.out.substr(at, end - at);
    // Keeps what follows the last space, which is the symbol name. With no space in the line, npos
    // + 1 wraps to 0 and the whole line is kept.
    names += l.substr(l.find_last_of(' ') + 1) + "\n";
  }
  EXPECT_EQ(names, "EntryPointFunc\n") << ztest::excerpt(names);
}

TEST_F(ModuleTest, RegistersTheModuleDescription) {
  const AEIO_ModuleInfo& info = host->module_info();
  EXPECT_EQ(static_cast<uint32_t>(info.sig), 0x5A454C48u);  // 'ZELH'
  EXPECT_STREQ(info.name, "Zelvo Hap Encoder");
  EXPECT_EQ(info.flags, 0x36);
  EXPECT_EQ(info.flags2, 0x40);
  EXPECT_EQ(info.max_width, 30000);
  EXPECT_EQ(info.max_height, 30000);
  EXPECT_EQ(info.num_filetypes, 1);
  EXPECT_EQ(info.num_extensions, 1);
  EXPECT_EQ(info.num_clips, 0);
  EXPECT_EQ(static_cast<uint32_t>(info.create_kind.type), 0x5A454C48u);
  EXPECT_EQ(static_cast<uint32_t>(info.create_kind.creator), 0xFFFFFFFFu);
  // Reads four characters in a row starting at pad, so the extension is compared by length and
  // needs no terminator.
  EXPECT_EQ(std::string(&info.create_ext.pad, 4), ".mov");
  EXPECT_EQ(info.num_aux_extensionsS, 0);
  EXPECT_EQ(host->registered_name(), "ZelvoZivOvEncoder");
  EXPECT_TRUE(host->death_hook_registered());
  expect_balanced();
}

TEST_F(ModuleTest, CallbackTableHasItsRealHandlersStubsAndEmptySlots) {
  // Views the table as an array of pointers, which relies on it holding nothing but function
  // pointers. Slots count from 1, so slot 34 is slots[33].
  const void* const* slots = reinterpret_cast<const void* const*>(cb);
  const std::array<int, 9> empty = {34, 35, 36, 37, 39, 46, 47, 48, 49};
  for (int slot = 1; slot <= 49; ++slot) {
    bool is_empty = false;
    for (int e : empty) is_empty |= e == slot;
    // Works both ways: a listed slot must be null and an unlisted one must not be.
    EXPECT_EQ(slots[slot - 1] == nullptr, is_empty) << "slot " << slot;
  }

  ztest::StdoutCapture out;
  AEIO_OutSpecH outH = host->new_output();
  AEIO_InSpecH inH = nullptr;
  // The output arguments start at 7 or another known value, so a stub that writes to one is caught
  // by the comparisons after the calls.
  A_Boolean flag = 7;
  A_long value = 7;
  A_Time time = {7, 7};
  A_LRect rect = {7, 7, 7, 7};
  AEIO_Verbiage verbiage = {};
  A_u_longlong big = 7;
  A_char suffix[8] = "x";
  AEIO_Handle handle = nullptr;
  A_u_long count = 7;
  AEIO_LabelFlags labels = 7;
  AEIO_IdleFlags idle = 7;
  // Not implemented: 9992, nothing touched.
  EXPECT_EQ(cb->AEIO_SynchInSpec(in, inH, &flag), 9992);
  EXPECT_EQ(cb->AEIO_GetActiveExtent(in, inH, &time, &rect), 9992);
  EXPECT_EQ(cb->AEIO_GetDimensions(in, inH, &value, &value), 9992);
  EXPECT_EQ(cb->AEIO_GetDuration(in, inH, &time), 9992);
  EXPECT_EQ(cb->AEIO_GetTime(in, inH, &time), 9992);
  EXPECT_EQ(cb->AEIO_InqNextFrameTime(in, inH, &time, 0, &flag, &time), 9992);
  EXPECT_EQ(cb->AEIO_SetOutputFile(in, outH, nullptr), 9992);
  EXPECT_EQ(cb->AEIO_WriteLabels(in, outH, &labels), 9992);
  EXPECT_EQ(cb->AEIO_GetSizes(in, outH, &big, &big), 9992);
  EXPECT_EQ(cb->AEIO_GetOutputSuffix(in, outH, suffix), 9992);
  // Succeed without doing anything.
  EXPECT_EQ(cb->AEIO_InitInSpecFromFile(in, nullptr, inH), 0);
  EXPECT_EQ(cb->AEIO_InitInSpecInteractive(in, inH), 0);
  EXPECT_EQ(cb->AEIO_DisposeInSpec(in, inH), 0);
  EXPECT_EQ(cb->AEIO_FlattenOptions(in, inH, &handle), 0);
  EXPECT_EQ(cb->AEIO_InflateOptions(in, inH, handle), 0);
  EXPECT_EQ(cb->AEIO_GetInSpecInfo(in, inH, &verbiage), 0);
  EXPECT_EQ(cb->AEIO_DrawSparseFrame(in, inH, &time, nullptr, &value), 0);
  EXPECT_EQ(cb->AEIO_GetSound(in, inH, 0, &time, 0, nullptr), 0);
  EXPECT_EQ(cb->AEIO_OutputFrame(in, outH, nullptr), 0);
  EXPECT_EQ(cb->AEIO_Flush(in, outH), 0);
  EXPECT_EQ(cb->AEIO_Idle(in, 0, &idle), 0);
  EXPECT_EQ(cb->AEIO_NumAuxFiles(in, inH, &value), 0);
  EXPECT_EQ(cb->AEIO_CloseSourceFiles(in, inH), 0);
  EXPECT_EQ(cb->AEIO_CountUserData(in, inH, 0, 0, &count), 0);
  EXPECT_EQ(cb->AEIO_SetUserData(in, outH, 0, 0, nullptr), 0);
  EXPECT_EQ(cb->AEIO_GetUserData(in, inH, 0, 0, 0, &handle), 0);
  EXPECT_EQ(cb->AEIO_AddMarker(in, outH, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(time.value, 7);
  EXPECT_EQ(rect.left, 7);
  EXPECT_EQ(big, 7u);
  EXPECT_STREQ(suffix, "x");
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(labels, 7);
  EXPECT_EQ(idle, 7);

  // Starts true so that the false below has to come from the callback.
  A_Boolean importable = true;
  EXPECT_EQ(cb->AEIO_VerifyFileImportable(in, 0, nullptr, &importable), 0);
  EXPECT_FALSE(importable);
  EXPECT_EQ(cb->AEIO_SeqOptionsDlg(in, inH, &flag), 0);
  ASSERT_EQ(host->messages.size(), 1u);
  EXPECT_EQ(host->messages[0], "IO: Here's my sequence options dialog!");

  // With no event source the dialog's session aborts at once: no choice, the record untouched.
  AEIO_OutSpecH optH = new_output_with_options();
  // A copy, because record_bytes returns a reference and the later comparison would otherwise set
  // the record against itself.
  const std::vector<unsigned char> before = record_bytes(optH);
  A_Boolean interacted = true;
  EXPECT_EQ(cb->AEIO_UserOptionsDialog(in, optH, nullptr, &interacted), 0);
  EXPECT_FALSE(interacted);
  EXPECT_EQ(record_bytes(optH), before);
  EXPECT_EQ(ztest::excerpt(out.text()), "");
  // The outputs go before the count, since an options record still held by one would show up as a
  // live handle.
  host->delete_output(optH);
  host->delete_output(outH);
  EXPECT_EQ(host->live_handles(), 0u);
  expect_balanced();
}

TEST(ModuleEntry, StopsAtTheFirstFailedRegistration) {
  // The flags tell what the host has received when loading stops. A failed death hook leaves the
  // IO module unregistered, so the hook comes first, then the IO registration, then the name.
  struct Case {
    const char* failing;
    bool io_registered;
    bool named;
  } cases[] = {{"AEGP_RegisterDeathHook", false, false},
               {"AEGP_RegisterIO", false, false},
               {"AEGP_RegisterWithAEGP", true, false}};
  for (const Case& c : cases) {
    zhost::AeHost host;
    // The code 77 has to come back from load_plugin unchanged.
    host.fail_call(c.failing, 77);
    std::string error;
    EXPECT_EQ(host.load_plugin(ztest::plugin_path(), &error), 77) << c.failing << error;
    EXPECT_EQ(host.io_registered(), c.io_registered) << c.failing;
    EXPECT_EQ(host.registered_name().empty(), !c.named) << c.failing;
    EXPECT_EQ(host.suites_held(), 0) << c.failing;
    bool reached_name = false;
    // The host logs a call even when it fails, so the name registration appears in the log in its
    // own failing case and in neither of the others.
    for (const std::string& call : host.calls) reached_name |= call == "AEGP_RegisterWithAEGP";
    EXPECT_EQ(reached_name, std::string(c.failing) == "AEGP_RegisterWithAEGP") << c.failing;
  }
}

TEST(ModuleEntry, AMissingSuiteIsAStatusNotAnException) {
  for (const char* suite : {kAEGPRegisterSuite, kAEGPUtilitySuite, kPFANSISuite}) {
    zhost::AeHost host;
    host.refuse_suite(suite);
    std::string error;
    EXPECT_EQ(host.load_plugin(ztest::plugin_path(), &error), A_Err_MISSING_SUITE) << suite;
    EXPECT_EQ(host.suites_held(), 0) << suite;
  }
}

TEST(ModuleEntry, NullRecordsAreRefused) {
  EXPECT_EQ(ConstructModuleInfo(nullptr, nullptr), 2);
  EXPECT_EQ(ConstructFunctionBlock(nullptr), 2);
  EXPECT_EQ(DeathHook(nullptr, nullptr), 0);
}

}  // namespace
