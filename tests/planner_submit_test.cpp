// The submit file and the generated objects, for FBs and drivers found as
// plain object files.
#include <gtest/gtest.h>

#include <string>

#include "builders/files.h"
#include "format.h"
#include "planner.h"
#include "support/plan_fixture.h"

namespace varnel {
namespace {

using testing::Crlf;
using testing::Exec3Block;
using testing::Exists;
using testing::PlanFixture;
using testing::ReadFile;

// Every line an S-record with a good checksum and an LF end, nothing else.
void ExpectObjectLines(const std::string& bytes) {
  // Fails on empty input first. The check that the last byte is LF guarantees that every newline
  // search in the loop succeeds, so end is never npos and start lands exactly on bytes.size()
  // after the final record.
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.back(), '\n');
  // One CR anywhere fails, so generated objects must use bare LF even though the submit file is
  // compared through Crlf.
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    // Four characters is the shortest possible header: the S, the record digit and the two-digit
    // byte count.
    ASSERT_GE(line.size(), 4u) << line;
    ASSERT_EQ(line[0], 'S') << line;
    // The count covers every byte after it, so the line must be 4 characters plus two hex digits
    // per counted byte. For S9030000FC the count 03 gives 4 + 6 = 10.
    unsigned count = std::stoul(line.substr(2, 2), nullptr, 16);
    ASSERT_EQ(line.size(), 4 + 2 * count) << line;
    unsigned sum = 0;
    // Sums the count byte and every following pair except the last, because the loop stops while
    // only two digits remain. For S9030000FC that is 0x03 + 0x00 + 0x00 = 3.
    for (size_t i = 2; i + 2 < line.size(); i += 2) sum += std::stoul(line.substr(i, 2), nullptr, 16);
    // The checksum is the ones' complement of the low byte of that sum: ~3 & 0xFF is 0xFC, the
    // final pair of S9030000FC.
    EXPECT_EQ((~sum) & 0xFF, std::stoul(line.substr(line.size() - 2), nullptr, 16)) << line;
  }
}

// An empty subclass, so gtest gives each TEST_F below a fresh PlanFixture with its own state.
class PlannerSubmitTest : public PlanFixture {};

TEST_F(PlannerSubmitTest, Exec32WithoutDriverSubmitFileAndObjects) {
  // The rows are given as FB 2 then FB 1, but the expected submit file lists CPNUM1 with FBA
  // before CPNUM2 with FBB. FILE lines therefore follow FB number, not argument order.
  Arg({{2, "FBB"}, {1, "FBA"}}, "32C000000000");
  Lib("FBA.OBJ");
  Lib("FBB.OBJ");
  // Only FBA gets an RP object. FBBRP.OBJ is never created, and the submit file has no LIBRARY
  // line for it.
  Lib("FBARP.OBJ");
  // On failure the planner's log is printed to show what it reported.
  ASSERT_EQ(Run(0), 0) << log.text;
  // Short copies of the two directories keep the concatenations readable: generated $$$ objects
  // are expected in work and supplied OBJ files in lib.
  const std::string W = work, L = lib;
  // With no FB 15 driver, the list closes with CPNUM0CS.$$$ rather than CPNUM0.$$$. EEPROM.OBJ is
  // the header, placed after MXRAM.$$$.
  EXPECT_EQ(Submit(), Crlf("0400-BFFF\n"
                           "SECTION   AROM   PSCT  8000-BFFF\n"
                           "SECTION   *      DSCT  6729-7FFF\n" +
                           Exec3Block() +
                           "FILE     " + W + "MXRAM.$$$\n"
                           "FILE     " + L + "EEPROM.OBJ\n"
                           "FILE     " + W + "CPNUM1.$$$\n"
                           "FILE     " + L + "FBA.OBJ\n"
                           "FILE     " + W + "CPNUM2.$$$\n"
                           "FILE     " + L + "FBB.OBJ\n"
                           "FILE     " + W + "CPNUM0CS.$$$\n"
                           "LIBRARY  " + L + "FBARP.OBJ\n"
                           "LIBRARY  " + L + "LIB.OBJ\n"));
  // Exact bytes of the generated MXRAM object. The record-structure check further down runs over
  // the same file.
  EXPECT_EQ(ReadFile(W + "MXRAM.$$$"),
            "S00800004D5852414D72\n"
            "S3080000455852414D7A\n"
            "S80D00000500004156415349474EE4\n"
            "S80C000A05000050414946494734\n"
            "S80B001E0500005041494E5356\n"
            "S4060000050031C3\n"
            "S9030000FC\n");
  // CPNUM0CS is longer than a numbered CPNUM object: besides the common records it carries S7 and
  // data-bearing S2 records.
  EXPECT_EQ(ReadFile(W + "CPNUM0CS.$$$"),
            "S00C00004350302A434B53554D83\n"
            "S30800008541524F4D43\n"
            "S4060000050028CC\n"
            "S2060000050010E4\n"
            "S70A0001054D4F44454E4438\n"
            "S225000105C00000C5001CC5001CC5001CC5001CC5001DC50025C5001107464231352020203168\n"
            "S2150019050F2E3000396D6F64756C652020FFFFFFFF64\n"
            "S9030000FC\n");
  // A numbered CPNUM object is five records. Against CPNUM10 in the next test, only the S0 name,
  // the single S2 data byte and their checksums differ.
  EXPECT_EQ(ReadFile(W + "CPNUM1.$$$"),
            "S009000043504E554D3142\nS30800008541524F4D43\nS4060000050000F4\nS2060000050001F3\nS9030000FC\n");
  ExpectObjectLines(ReadFile(W + "MXRAM.$$$"));
  ExpectObjectLines(ReadFile(W + "CPNUM0CS.$$$"));
  // Without a driver, neither CPNUM0 nor RPTERM is written to work.
  EXPECT_FALSE(Exists(W + "CPNUM0.$$$"));
  EXPECT_FALSE(Exists(W + "RPTERM.$$$"));
}

// Fifteen FBs, DIN as FB 15 and F14 down to F1, so CPNUM1 through CPNUM15 are all generated in one
// run.
TEST_F(PlannerSubmitTest, EveryCpnumObject) {
  std::vector<std::pair<int, std::string>> fbs = {{15, "DIN"}};
  // Appends in descending number, so argument order again differs from numeric order.
  for (int n = 14; n >= 1; --n) fbs.push_back({n, Format("F%d", n)});
  for (const auto& fb : fbs) Lib(fb.second + ".OBJ");
  Arg(fbs, "33C000010000");
  ASSERT_EQ(Run(0), 0) << log.text;
  for (int n = 1; n <= 15; ++n) {
    SCOPED_TRACE(n);
    std::string name = "CPNUM" + std::to_string(n);
    std::string bytes = ReadFile(work + name + ".$$$");
    ExpectObjectLines(bytes);
    // S0 names the module, S2 holds the one byte n.
    std::string hexName;
    for (char c : name) hexName += Format("%02X", static_cast<unsigned>(c));
    // The S0 count is the name length plus 3, for the two address bytes and the checksum. CPNUM1
    // has 6 characters, giving S009 and then the 0000 address, as in the first test's CPNUM1
    // bytes. CPNUM10 gives S00A.
    std::string s0 = Format("S0%02X0000", static_cast<unsigned>(name.size() + 3)) + hexName;
    EXPECT_EQ(bytes.substr(0, s0.size()), s0);
    // The leading newline anchors the match at the start of a record. The S2 record must carry n
    // as two uppercase hex digits, so n = 10 looks for 000A, as in the full CPNUM10 bytes below.
    EXPECT_NE(bytes.find("\nS30800008541524F4D43\nS4060000050000F4\nS20600000500" +
                         Format("%02X", static_cast<unsigned>(n))),
              std::string::npos);
    // The final 11 characters are the S9 terminator record and its LF.
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "S9030000FC\n");
  }
  EXPECT_EQ(ReadFile(work + "CPNUM10.$$$"),
            "S00A000043504E554D313011\nS30800008541524F4D43\nS4060000050000F4\nS206000005000AEA\nS9030000FC\n");
  // With a driver present, CPNUM0 is written and its S2 data byte is 00. Its S0 record matches
  // CPNUM0CS's in the first test, and CPNUM0CS itself is absent.
  EXPECT_EQ(ReadFile(work + "CPNUM0.$$$"),
            "S00C00004350302A434B53554D83\nS30800008541524F4D43\nS4060000050000F4\nS2060000050000F4\nS9030000FC\n");
  EXPECT_FALSE(Exists(work + "CPNUM0CS.$$$"));
}

TEST_F(PlannerSubmitTest, Exec2FbOrderDuplicatesAndRpNames) {
  // The driver listed first still comes last; two rows numbered 3 each get
  // their CPNUM3; a name listed twice gets its FB lines twice and its RP once;
  // FBs numbered 0 or 16 get no FB line but their RP.
  Arg({{15, "CHL"}, {3, "FBA"}, {3, "FBB"}, {7, "FBA"}, {0, "FBZ"}, {16, "ABC-32"}, {2, "ABC-16"}},
      "33C000160000");
  // EEPCOM.OBJ is the header this token selects, appearing where EEPROM.OBJ did under 32.
  // FBBRP.OBJ is absent, so FBB gets no LIBRARY line.
  for (const char* n : {"CHL.OBJ", "FBA.OBJ", "FBB.OBJ", "FBZ.OBJ", "ABC-32.OBJ", "ABC-16.OBJ", "FBARP.OBJ",
                        "FBZRP.OBJ", "ABCRP.OBJ", "ABC-16RP.OBJ", "EEPCOM.OBJ", "CHLRP.OBJ"})
    Lib(n);
  ASSERT_EQ(Run(0), 0) << log.text;
  const std::string W = work, L = lib;
  // RP LIBRARY lines keep argument order, with CHLRP first because CHL is listed first, while FILE
  // lines are sorted by FB number. ABC-32 maps to ABCRP.OBJ; ABC-16 keeps its suffix.
  EXPECT_EQ(Submit(), Crlf("0400-BFFF\n"
                           "SECTION   AROM   PSCT  8000-BFFF\n"
                           "SECTION   *      DSCT  6729-7FFF\n" +
                           Exec3Block() +
                           "FILE     " + W + "MXRAM.$$$\n"
                           "FILE     " + L + "EEPCOM.OBJ\n"
                           "FILE     " + W + "CPNUM2.$$$\n"
                           "FILE     " + L + "ABC-16.OBJ\n"
                           "FILE     " + W + "CPNUM3.$$$\n"
                           "FILE     " + L + "FBA.OBJ\n"
                           "FILE     " + W + "CPNUM3.$$$\n"
                           "FILE     " + L + "FBB.OBJ\n"
                           "FILE     " + W + "CPNUM7.$$$\n"
                           "FILE     " + L + "FBA.OBJ\n"
                           "FILE     " + W + "CPNUM15.$$$\n"
                           "FILE     " + L + "CHL.OBJ\n"
                           "FILE     " + W + "CPNUM0.$$$\n"
                           "LIBRARY  " + L + "CHLRP.OBJ\n"
                           "LIBRARY  " + L + "FBARP.OBJ\n"
                           "LIBRARY  " + L + "FBZRP.OBJ\n"
                           "LIBRARY  " + L + "ABCRP.OBJ\n"
                           "LIBRARY  " + L + "ABC-16RP.OBJ\n"
                           "LIBRARY  " + L + "LIB.OBJ\n"));
  // Five RP lines appear above, each once even though FBA is listed twice.
  EXPECT_EQ(params.rpFilesSubmitted, 5);
  // The row at index 3 of the planner's FB list is expected unpacked, since every FB here was
  // supplied as a plain object.
  EXPECT_EQ(PlannerFbList().rows[3].packed, 0);
}

// The cases pin the RP name by example: ABC-8, ABC-80 and ABC-32 collapse to ABCRP.OBJ, ABC-16 and
// ABC-3 keep their suffix, and a name without a dash just gains RP.
TEST_F(PlannerSubmitTest, RpNamesOfDashVariants) {
  const struct {
    const char* fb;
    const char* rp;
  } cases[] = {
      {"ABC-8", "ABCRP.OBJ"},  {"ABC-80", "ABCRP.OBJ"}, {"ABC-32", "ABCRP.OBJ"},
      {"ABC-16", "ABC-16RP.OBJ"}, {"AB", "ABRP.OBJ"},   {"ABC-3", "ABC-3RP.OBJ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fb);
    // Each case sets a one-FB list and runs again in the same fixture directories.
    Arg({{1, c.fb}}, "32C000000000");
    Lib(std::string(c.fb) + ".OBJ");
    Lib(c.rp);
    ASSERT_EQ(Run(0), 0) << log.text;
    // The match includes the CRLF, so a longer name sharing the prefix cannot satisfy it. The
    // whole submit text is printed on failure.
    EXPECT_NE(Submit().find("LIBRARY  " + lib + c.rp + "\r\n"), std::string::npos) << Submit();
    ::remove((lib + c.rp).c_str());
  }
}

TEST_F(PlannerSubmitTest, Exec3PlainDriver) {
  // Token 40 with OCI as FB 15: the expected file has two DSCT sections and DEFINE lines, uses
  // EEP400 and LIB400, and has no Exec3Block or MXRAM entry.
  Arg({{1, "FBA"}, {15, "OCI"}}, "40C000000000");
  for (const char* n : {"FBA.OBJ", "OCI.OBJ", "FBARP.OBJ", "EEP400.OBJ", "LIB400.OBJ"}) Lib(n);
  // Unlike the other tests, this run passes 1 to Run.
  ASSERT_EQ(Run(1), 0) << log.text;
  const std::string W = work, L = lib;
  EXPECT_EQ(Submit(), Crlf("0400-BFFF\n"
                           "SECTION   AROM   PSCT  8000-BFFF\n"
                           "SECTION   *      DSCT  5400-5FFF\n"
                           "SECTION   *      DSCT  6B00-7FFF\n"
                           "DEFINE   ENDHEAP        7FFF\n"
                           "DEFINE   DMP_423A        12\n"
                           "FILE     " + L + "EEP400.OBJ\n"
                           "FILE     " + W + "CPNUM1.$$$\n"
                           "FILE     " + L + "FBA.OBJ\n"
                           "FILE     " + W + "CPNUM15.$$$\n"
                           "FILE     " + L + "OCI.OBJ\n"
                           "FILE     " + W + "CPNUM0.$$$\n"
                           "LIBRARY  " + L + "FBARP.OBJ\n"
                           "LIBRARY  " + L + "LIB400.OBJ\n"));
  EXPECT_TRUE(Logged("Submitting constants for Exec 4.x & Exec 5.x\n"));
  // No *.SUP file: one line in each pass.
  const std::string none = "Checking for supplemental files (*.SUP) in \"" + L + "\"\nNo supplements found\n";
  // Searching again from one past the first hit proves the message occurs at least twice.
  size_t first = log.text.find(none);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.text.find(none, first + 1), std::string::npos);
  // Token 40 writes no MXRAM object, matching its absence from the submit file.
  EXPECT_FALSE(Exists(W + "MXRAM.$$$"));
}

TEST_F(PlannerSubmitTest, Exec4PlainDriverWithDmpLines) {
  // Module type 0x18 adds four DMP DEFINE lines ahead of DMP_423A, and EEPQX4.OBJ replaces
  // EEP400.OBJ.
  Arg({{1, "FBA"}, {15, "GP4"}}, "40C000180000");
  for (const char* n : {"FBA.OBJ", "GP4.OBJ", "FBARP.OBJ", "EEPQX4.OBJ", "LIB400.OBJ"}) Lib(n);
  ASSERT_EQ(Run(0), 0) << log.text;
  const std::string W = work, L = lib;
  // Row 7 (module type 0x18) wins over the Exec 4 rows; no RP line at all.
  EXPECT_EQ(Submit(), Crlf("0400-BFFF\n"
                           "SECTION   AROM   PSCT  8000-BFFF\n"
                           "SECTION   *      DSCT  6B00-7FFF\n"
                           "DEFINE   ENDHEAP        7FFF\n"
                           "DEFINE   DMP_53DF        12\n"
                           "DEFINE   DMP_53E0        34\n"
                           "DEFINE   DMP_417E        07\n"
                           "DEFINE   DMP_417F        08\n"
                           "DEFINE   DMP_423A        12\n"
                           "FILE     " + L + "EEPQX4.OBJ\n"
                           "FILE     " + W + "CPNUM1.$$$\n"
                           "FILE     " + L + "FBA.OBJ\n"
                           "FILE     " + W + "CPNUM15.$$$\n"
                           "FILE     " + L + "GP4.OBJ\n"
                           "FILE     " + W + "CPNUM0.$$$\n"
                           "LIBRARY  " + L + "LIB400.OBJ\n"));
  // FBARP.OBJ exists in lib, yet no RP line is written and the count stays 0.
  EXPECT_EQ(params.rpFilesSubmitted, 0);
}

TEST_F(PlannerSubmitTest, Exec6HeaderWithAndWithoutEep360) {
  // Token 36 uses the same layout as 32, except that the header may be EEP360.OBJ.
  Arg({{1, "FBA"}, {15, "ODP"}}, "36C000210000");
  for (const char* n : {"FBA.OBJ", "ODP.OBJ"}) Lib(n);
  const std::string W = work, L = lib;
  // The two expected files differ only in the header name that follows MXRAM.$$$.
  auto expected = [&](const std::string& header) {
    return Crlf("0400-BFFF\n"
                "SECTION   AROM   PSCT  8000-BFFF\n"
                "SECTION   *      DSCT  6729-7FFF\n" +
                Exec3Block() +
                "FILE     " + W + "MXRAM.$$$\n"
                "FILE     " + L + header + "\n"
                "FILE     " + W + "CPNUM1.$$$\n"
                "FILE     " + L + "FBA.OBJ\n"
                "FILE     " + W + "CPNUM15.$$$\n"
                "FILE     " + L + "ODP.OBJ\n"
                "FILE     " + W + "CPNUM0.$$$\n"
                "LIBRARY  " + L + "LIB.OBJ\n");
  };
  // The first run, without EEP360.OBJ in lib, falls back to EEPROM.OBJ and logs that.
  ASSERT_EQ(Run(0), 0) << log.text;
  EXPECT_EQ(Submit(), expected("EEPROM.OBJ"));
  EXPECT_TRUE(Logged("EEP360.OBJ not found. Defaulting to the standard EEPROM.OBJ.\n"));
  // Creating EEP360.OBJ and running again in the same fixture switches the header, so the choice
  // is made per run from what lib holds.
  Lib("EEP360.OBJ");
  ASSERT_EQ(Run(0), 0) << log.text;
  EXPECT_EQ(Submit(), expected("EEP360.OBJ"));
  EXPECT_TRUE(Logged("Including the special EEP360.OBJ header for Exec 3.6.\n"));
}

TEST_F(PlannerSubmitTest, Exec5RefusesPlainFbs) {
  // ALI is an Exec 5 driver by its table row; found as a plain object it is
  // refused at its own row, after the lines of the rows before it.
  Arg({{15, "ALI"}}, "500000000000");
  Lib("ALI.OBJ");
  Lib("EEP500.OBJ");
  // The return value is the error number, and the logged code is 1000 plus it.
  EXPECT_EQ(Run(0), 15);
  EXPECT_EQ(log.errorCodes, std::vector<int>{1015});
  EXPECT_EQ(LastError(), "\"ALI\" is not a packed FB.\nWhat to check - This module does not support unpacked "
                         "FB's. You should use the 'Pack FB' option in TESSALY to remake this FB. ");
  const std::string W = work, L = lib;
  // ALI is the only row, so the submit file stops right after the EEP500.OBJ header. Exec 5 also
  // has its own section ranges and no Exec3Block.
  EXPECT_EQ(Submit(), Crlf("0400-BFFF\n"
                           "SECTION   AROM   PSCT  0100-FFFE\n"
                           "SECTION   *      DSCT  0000-00FF\n"
                           "DEFINE   ENDHEAP        7FFF\n"
                           "FILE     " + L + "EEP500.OBJ\n"));
  // RPTERM is still written even though the run failed.
  EXPECT_EQ(ReadFile(W + "RPTERM.$$$"),
            "S009000052505445524D1C\nS30800008541524F4D43\nS4060000050003F1\nS20900000503FFFFFFFFF2\nS9030000FC\n");
  ExpectObjectLines(ReadFile(W + "RPTERM.$$$"));
}

// The steps share one fixture and run in order. Each restores the file it removed, so the next
// step fails only for its own reason.
TEST_F(PlannerSubmitTest, ErrorsOfTheSubmitSteps) {
  Lib("FBA.OBJ");
  Lib("DIN.OBJ");
  const std::string missingHeader = "Cannot open required file \"" + lib +
                                    "EEPROM.OBJ\"\nWhat to check - Is this file supposed to be downloading "
                                    "into this module?   Does the directory \"" + lib + "\" exist?";
  // A missing header: its FILE line is written, then error 12.
  ::remove((lib + "EEPROM.OBJ").c_str());
  Arg({{1, "FBA"}}, "32C000000000");
  // Error 12 comes after the FILE line is written, so the submit file ends with that line in CRLF
  // form.
  EXPECT_EQ(Run(0), 12);
  EXPECT_EQ(log.errorCodes, std::vector<int>{1012});
  EXPECT_EQ(LastError(), missingHeader);
  EXPECT_TRUE(Submit().ends_with("FILE     " + lib + "EEPROM.OBJ\r\n"));
  Lib("EEPROM.OBJ");
  // A missing library: the same after its LIBRARY line.
  ::remove((lib + "LIB.OBJ").c_str());
  EXPECT_EQ(Run(0), 12);
  EXPECT_TRUE(Submit().ends_with("LIBRARY  " + lib + "LIB.OBJ\r\n"));
  Lib("LIB.OBJ");
  // The submit file cannot be created.
  submitName = "NODIR/JOB.SUB";
  EXPECT_EQ(Run(0), 1);
  EXPECT_EQ(log.errorCodes, std::vector<int>{1001});
  EXPECT_EQ(LastError(), "Cannot open file \"NODIR/JOB.SUB\" in directory \"" + work +
                             "\".\nWhat to check - Make sure the directory exists and the disk is not "
                             "full.  Note that compressed drives often report false free space. ");
  // The driver does not allow the module type.
  Arg({{15, "DIN"}}, "32C000020000");
  // DIN refuses module type 2, and the message gives both the driver's and the hardware's
  // description.
  EXPECT_EQ(Run(0), 11);
  EXPECT_EQ(log.errorCodes, std::vector<int>{1011});
  EXPECT_EQ(LastError(),
            "This driver cannot be used to control this module.\nThe specified driver is \"Digital input "
            "driver, 16 points\".\nThe hardware module is type 2, which is \"Digital output module, 16 "
            "points\".\nWhat to check - The database must specify an FB #15 module driver for every module, "
            "including virtual modules, that matches the hardware module type.\n");
}

TEST_F(PlannerSubmitTest, DriverErrors) {
  // Each case gives the FB list, token, expected return and exact message. ALI under token 40
  // gives 17 with type 00 but 11 with type 01, so the type check runs before the Exec check. DIN
  // listed as FB 1 leaves no FB 15 and gives 8.
  const struct {
    const char* what;
    std::vector<std::pair<int, std::string>> fbs;
    const char* token;
    int error;
    std::string message;
  } cases[] = {
      {"no row for the name", {{15, "QQQ"}}, "32C000000000", 7,
       "No driver info available for \"QQQ\"\nWhat to check - This FB is not recognized as a module driver "
       "FB. (#15) "},
      {"four characters never match", {{15, "DINX"}}, "32C000000000", 7,
       "No driver info available for \"DINX\"\nWhat to check - This FB is not recognized as a module "
       "driver FB. (#15) "},
      {"no driver for Exec 4", {{1, "DIN"}}, "40C000000000", 8,
       "No driver FB specified for this module.\nWhat to check - The database must specify an FB #15 "
       "module driver for every module, including virtual modules, that matches the hardware module "
       "type.\n"},
      {"Exec 5 driver in an Exec 4 module", {{15, "ALI"}}, "40C000000000", 17,
       "The specified driver \"Alarm annunciator interface    \" is\nnot designed to be loaded into this "
       "module.\n"},
      {"type refused before Exec", {{15, "ALI"}}, "40C000010000", 11,
       "This driver cannot be used to control this module.\nThe specified driver is \"Alarm annunciator "
       "interface    \".\nThe hardware module is type 1, which is \"Digital input module, 16 points\".\n"
       "What to check - The database must specify an FB #15 module driver for every module, including "
       "virtual modules, that matches the hardware module type.\n"},
  };
  // All objects exist before any case runs, so each failure comes from the driver checks, not from
  // a missing file.
  for (const char* n : {"QQQ.OBJ", "DINX.OBJ", "DIN.OBJ", "ALI.OBJ"}) Lib(n);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Arg(c.fbs, c.token);
    EXPECT_EQ(Run(0), c.error);
    EXPECT_EQ(log.errorCodes, std::vector<int>{1000 + c.error});
    EXPECT_EQ(LastError(), c.message);
    // A driver error leaves no JOB.SUB in work.
    EXPECT_FALSE(Exists(work + "JOB.SUB"));
  }
}

TEST_F(PlannerSubmitTest, DriverTableLookupByExecByte) {
  // Names ending in I: their own row unless an Exec 5 module needs an Exec 5
  // row; then the "??I" rows in order.
  const struct {
    const char* driver;
    const char* token;
    // A null description marks a case expected to find no row.
    const char* description;
  } cases[] = {
      {"ZZI", "40C000000000", "Generic interface driver       "},
      {"ZZI", "600000000000", "Generic interface driver       "},
      {"ZZI", "500000000000", "Generic interface driver, Exec5"},
      {"OCI", "500000000000", "Generic interface driver, Exec5"},
      {"OCI", "400000000000", "Occupancy interface driver     "},
      {"ALI", "500000000000", "Alarm annunciator interface    "},
      {"DIN", "510000000000", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.token);
    Arg({{15, c.driver}}, c.token);
    Lib(std::string(c.driver) + ".OBJ");
    // The return value is ignored; only the error code or the logged description is checked.
    Run(0);
    if (c.description == nullptr) {
      EXPECT_EQ(log.errorCodes, std::vector<int>{1007});
    } else {
      // Descriptions are padded to a fixed width, so the trailing spaces are part of the match.
      EXPECT_TRUE(Logged(std::string("Driver description: \"") + c.description + "\"\n")) << log.text;
    }
  }
}

TEST_F(PlannerSubmitTest, FileDateLines) {
  const struct {
    int hour, minute;
    const char* shown;
  } cases[] = {
      {13, 5, "03-02-2009 01:05p"}, {9, 7, "03-02-2009 09:07a"}, {12, 5, "03-02-2009 12:05p"},
      {0, 30, "03-02-2009 00:30a"}, {23, 59, "03-02-2009 11:59p"},
  };
  Lib("FBA.OBJ");
  // One FB and one token serve every case; only the library file's time changes between runs.
  Arg({{1, "FBA"}}, "32C000000000");
  for (const auto& c : cases) {
    SetTime(lib + "FBA.OBJ", 2009, 3, 2, c.hour, c.minute);
    ASSERT_EQ(Run(0), 0) << LastError();
    // Two spaces separate the path from the stamp.
    EXPECT_TRUE(Logged("USING THIS FILE -> " + lib + "FBA.OBJ  " + c.shown + "\n")) << log.text;
  }
}

}  // namespace
}  // namespace varnel
