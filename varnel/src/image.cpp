// The module image builder (stage 3): for a module driver of Exec type 5 it
// writes the module database instead of a plain image -- the firmware
// sections the module must replace, the RPs taken back out of the linked
// image, one entry per FB and the screen files named as download
// supplements -- and then works out whether the module can hold it all.
#include "image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "ascii.h"
#include "byte_order.h"
#include "figures.h"
#include "files.h"
#include "format.h"
#include "input_buffer.h"
#include "linker.h"
#include "planner.h"
#include "platform/platform.h"

namespace varnel {
namespace {

// ---------------------------------------------------------------------------
// Constants and the message table

// The tags of the module database's lines.
constexpr uint16_t kTagDatabaseStart = 0xFF00;
// Firmware data lines carry the pass's sequence byte, the record's 32-bit big-endian address with
// the load offset added, and then the record's data, as WriteFirmwareData lays them out.
constexpr uint16_t kTagFirmwareData = 0xFF01;
// An RP record is written under this tag in pieces of at most 32 bytes, each with its own sequence
// byte and byte offset (WriteChunkedRecord).
constexpr uint16_t kTagRpData = 0xFF02;
// Its six data bytes are 'R', 'P' and the record's length as a big-endian 32-bit value.
constexpr uint16_t kTagObjectHeader = 0xFF03;
// Closes each RP object with the three fixed bytes BuildModuleDatabase passes.
constexpr uint16_t kTagObjectEnd = 0xFF04;
constexpr uint16_t kTagFirmwareBegin = 0xFF05;
// Begin and end lines carry no data; they bracket each group of firmware data lines that
// OpenFirmwareGroup and CloseFirmwareGroup open and close.
constexpr uint16_t kTagFirmwareEnd = 0xFF06;
// An FB entry's payload holds five zero bytes, the FB number's low byte at offset 5, and then the
// name with a trailing NUL.
constexpr uint16_t kTagFbEntry = 0xFF07;

// RAM is ramUnits times this, and the firmware space is the status flash size times this; the
// default 8 units give 1,048,576 bytes.
constexpr uint64_t kRamUnitBytes = 131072;     // RAM and firmware space unit
// The sector size is the status flash size times this: a flash size of 4 gives 65,536-byte
// sectors.
constexpr uint32_t kFlashSectorUnit = 16384;   // flash sector unit
// Used only when the status token gives no RAM size and no positive memoryK was passed.
constexpr uint32_t kDefaultRamUnits = 8;

// Offset of the linked image where the search for the first RP begins; ResetRun and
// BuildModuleDatabase both put the cursor here.
constexpr uint32_t kFirstRp = 0x100;
// Every RP record begins with this fixed header, and its sequence words start right after it.
constexpr uint32_t kRpHeaderBytes = 100;
// Room for a header and the longest sequence and XData the image can yield.
constexpr uint32_t kRpRecordBytes = kRpHeaderBytes + 2 * (kImageSize + 1);
// Each FB with a parent RP adds this to its rounded microblock sum and the FBRUN size.
constexpr uint32_t kFbGfbOverhead = 262;
// Added to every object's size: RP nodes, each nonzero driver table, and each screen object or
// work area.
constexpr uint32_t kObjectOverhead = 32;

// The main section header is the first 128 bytes of the section whose chunk header has id 3.
constexpr uint32_t kMainHeaderBytes = 128;
// Bytes of the driver's RP header kept; the Pars, Stat, Vars and Hist sizes are read from offsets
// 0x44 to 0x53 of them.
constexpr uint32_t kDriverRpBytes = 100;
// Two big-endian bytes per entry, so the table is 512 bytes.
constexpr uint32_t kMicroblockEntries = 256;
constexpr uint32_t kMicroblockBytes = 2 * kMicroblockEntries;
// A record whose count announces more data than this is rejected as a format error before any data
// is read.
constexpr uint32_t kMaxRecordData = 64;

// The image builder's errors: error n is reported with kImageMessages[n]
// and the result code kImageErrorBase + n.
enum ImageErrorNumber {
  kErrOpen = 1,  // a file of the working directory
  kErrReopen = 2,  // raised nowhere
  kErrTooManyFiles = 3,  // raised nowhere
  // Raised when closing the output fails; the message takes the work directory, the output name
  // and the system's error text.
  kErrIncomplete = 4,
  // Raised when an RP node cannot be allocated, when extraction would read outside the image or
  // fails to move the cursor forward, and when fewer RPs are found than were submitted.
  kErrInternal = 5,
  // Raised by CheckMemoryFit when the GFB memory used exceeds the module's total.
  kErrGfbFit = 6,
  // Raised when the driver's code end exceeds a nonzero firmware space.
  kErrDriverFit = 7,
  // The S-record errors 8 to 11 take the number of the record being read, counted from 1 in the
  // current turn.
  kErrEndOfFile = 8,
  kErrChecksum = 9,
  kErrFormat = 10,
  kErrShortChunk = 11,
  kErrRecordLine = 12,  // raised nowhere
  // Raised with the supplement's path when it cannot be opened or fails to read.
  kErrSupplement = 13,
  kErrScreenFile = 14,  // raised nowhere
  // Its two numbers are the group's first address and the sector size, both in units of 1024
  // bytes.
  kErrSectorMap = 15,
  // Raised when a group of firmware data opens while the sector size is 0, that is, the status
  // gave no flash size.
  kErrNoFlashSize = 16,
  // One past the last error, and so the number of entries the message table must have.
  kImageErrorCount
};

// Indexed by the error number; entry 0 is the text for no error, and each entry's format arguments
// are the ones that the matching Fail call passes.
constexpr const char* kImageMessages[] = {
    "No Error\n",
    "Cannot open file \"%s\" in directory \"%s\".\nWhat to check - Does the directory exist?  Is "
    "the disk full?  Remember that compressed drives often report false free space.  ",
    "Cannot open required file \"%s\"\nWhat happened - This file has been opened previously, so "
    "this shouldnot happen.  Please contact Technical Support.\n",
    "Too many files specified in submit file\nWhat to check - Try loading fewer FB's or fewer "
    "supplemental libs.\n",
    "Output file \"%s%s\" is incomplete.\nWhat to check - Is the disk full?.  Remember that "
    "compressed drives often report false free space.  The system error reported to me was "
    "\"%s\".\n",
    "Internal Problem.\nPlease Contact Technical Support.\n",
    "The FBs specified will not fit in this module.\nWhat to check - \n   1) Reduce the number of "
    "FB's in this module.\n   2) Reduce the size or complexity of these FB's.\n   3) If possible, "
    "upgrade the amount of memory in this module.\n",
    "The module driver is too big to fit in the available\nfirmware space of this module.\n",
    "End of file reached before S9 record on line %d\n",
    "Checksum error in S-record no. %d\n",
    "S-record format error on line %d - file probably not S-records\n",
    "S-record containing chunk header is too short on line %d\n",
    "Error %d on line %d of the S-record file.\n",
    "Download supplement (screen definition file) \n\"%s\"\nnot found.",
    "Screen file \"%s\" not found",
    "This module driver is incompatible with the flash memory map\nof the module being "
    "downloaded.  The driver is designed to load\nat address %ldK, and the module being "
    "downloaded has flash sector\nboundaries every %ldK. Check for a new module driver.",
    "The module did not report it's flash memory size\nat the start of the download.  This "
    "information is critical\nto the memory download process. Make sure you are online and\ntry "
    "downloading again.",
};
// Keeps the table and the error enum the same length, so no error number can index past the table.
static_assert(std::size(kImageMessages) == kImageErrorCount);

// Names by section id; ids 4 to 7 have empty names.
constexpr const char* kSectionNames[kLoadedSectionSlots] = {"BOOT", "EXEC", "CORE", "MAIN",
                                                            "",     "",     "",     ""};

const char* SectionName(uint16_t id) { return id < kLoadedSectionSlots ? kSectionNames[id] : "????"; }

// ---------------------------------------------------------------------------
// State of the stage

// The figures the firmware pass takes from the module driver's firmware.
struct DriverFigures {
  // Read from offset 0x30 of the main header; subtracted from the module's RAM to give the total
  // GFB memory, floored at 0.
  uint32_t ramNotUsedForGfb;
  // From offset 0x34 of the main header; added to the driver's GFB and to every FB that has a
  // parent RP.
  uint32_t fbrunSize;
  // From byte 0x50 of the main header; only version 0 counts a screen work area in CopyScreenFile.
  uint8_t browserVersion;
  // Sizes from the driver's RP header; each nonzero one adds itself plus 32 bytes to the driver's
  // GFB.
  uint32_t pars, stat, vars, hist;
  // Entry k is microblock 0x8000 + k; 0xFFFF ends the list and 0xFFFE marks an unsupported one,
  // which adds nothing.
  uint16_t microblockSizes[kMicroblockEntries];
  // The number of entries before the first 0xFFFF; SumMicroblockSizes ignores any index at or past
  // it.
  uint32_t microblocksRecognized;
  // The end of the last data record, load offset included, in 32 bits as
  // the next-sector rule takes it; and the same end unwrapped for the
  // memory figures, so that a record at the top of the space cannot make the
  // driver's code look small.
  uint32_t lastDataEnd;
  // A record starting at 0xFFFFFFF0 with 32 bytes leaves lastDataEnd at 0x10 but codeEnd at
  // 0x100000010.
  uint64_t codeEnd;
};

// NotSeen until a chunk header of section 3, Collecting while its header bytes arrive, and Taken
// once ReadMainSectionHeader has read them.
enum class MainHeaderState { NotSeen, Collecting, Taken };

// What the firmware pass gathers of the main header, the driver's RP header and the microblock
// table while the records go by.
struct CaptureState {
  MainHeaderState main;
  // The address of section 3's chunk header record; main header bytes are stored at their offset
  // from it.
  uint32_t mainChunkAddress;
  uint8_t mainHeader[kMainHeaderBytes];
  // Nonzero only while the driver's RP header is still being gathered; 0 means finished or not yet
  // known.
  uint32_t driverRpAddress;
  // Nonzero only while the microblock table is still being gathered, the same way.
  uint32_t microblockTableAddress;
  uint8_t driverRpHeader[kDriverRpBytes];
  // Bytes of the RP header gathered so far; never more than 100.
  uint32_t driverRpFill;
  uint8_t microblockBytes[kMicroblockBytes];
  // Bytes of the table gathered so far; never more than 512.
  uint32_t microblockFill;
  // Once set, neither a later section 3 chunk header nor a later record changes what was captured.
  bool captureDone;
};

// Allocated as a single block with its record's bytes right after the node, so one delete frees
// both.
struct RpListNode {
  RpListNode* next;
  // The record's length rounded up to a multiple of 4, plus 32.
  uint64_t size;    // GFB use
  uint32_t length;  // bytes of record
  uint8_t* record;  // header big-endian, sequence words in host order
};

// The stage's state for a run, kept in one static instance that ResetRun clears at each start.
struct ImageState : StageFrame<ImageParams> {
  ImageState() : StageFrame(kImageErrorBase, kImageMessages) {}

  // Set when no output file name is given: nothing is written, no section is replaced, and no fit
  // check runs, but the memory figures are still worked out.
  bool examine = false;
  const char* workDir = "";
  platform::Stream* output = nullptr;
  platform::Stream* firmware = nullptr;
  platform::Stream* screen = nullptr;
  InputBuffer input;  // the firmware or a screen file, whichever is read
  // The ARG file, opened again to find the download supplements.
  platform::Stream* argFile = nullptr;
  // RAM in units of 131,072 bytes, from the status token, memoryK or the default.
  uint32_t ramUnits = 0;

  // Filled by ParseModuleStatus; its section slots decide what the firmware pass replaces.
  ModuleStatus status = {};
  DriverFigures figures = {};
  CaptureState capture = {};

  // The extracted RPs in image order; FindParentRp returns the first whose name matches.
  RpListNode* rpHead = nullptr;
  RpListNode* rpTail = nullptr;
  // GFB use per FB row, in FbRows order; 0 for an FB without a parent RP, which the summary leaves
  // out.
  uint64_t fbGfbSizes[kMaxFbs] = {};
  // The sum of what every screen file's objects and work areas use.
  uint64_t screenGfb = 0;

  // The memory figures of the summary, unclipped, for the fit checks.
  uint64_t gfbUsed = 0;
  uint64_t gfbTotal = 0;
  uint64_t driverCode = 0;

  // Offset in the linked image of the next RP to look for; each extraction moves it strictly
  // forward.
  uint32_t cursor = 0;
  // One RP as extracted; sized for the header plus the longest sequence and XData the image could
  // hold.
  uint8_t record[kRpRecordBytes] = {};
  std::string line;  // the download line being written

  int failNodeAt = 0;  // test hook: counts down to a failed node allocation
};

// One static state per process, reused by every run.
ImageState& State() {
  static ImageState state;
  return state;
}

// Clips a 64-bit figure for the 32-bit fields and the log lines; the wide figures keep the real
// value.
uint32_t Saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Reads an unaligned 32-bit value in host order through memcpy.
uint32_t GetHost32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void PutHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// ---------------------------------------------------------------------------
// The download file and its line writers

// The tagged lines carry "xx" in place of a checksum.
constexpr char kLineTail[] = "xx\n";

// Room for a tagged line of `length` data bytes: two digits per byte, and
// at most 27 characters besides -- "S1", a count of up to 8 digits, the tag,
// the chunk fields and the tail.
char* StartLine(size_t length) {
  // One buffer reused for every line; StartLine's size covers the longest line the caller can
  // produce.
  std::string& line = State().line;
  line.resize(32 + 2 * length);
  char* p = line.data();
  *p++ = 'S';
  *p++ = '1';
  // Returns where the count goes; the caller writes the count, the tag, its fields and data before
  // FinishLine.
  return p;
}

// Writes only up to `end`, so the room StartLine reserved but left unused never reaches the file.
void FinishLine(platform::Stream* out, char* end) {
  end = std::copy_n(kLineTail, 3, end);
  const std::string& line = State().line;
  platform::Write(out, line.data(), static_cast<size_t>(end - line.data()));
}

// The count covers the two tag bytes, the data and the one checksum byte, as an S1 count covers
// address, data and checksum: a 6-byte object header gives a count of 9.
void WriteTaggedRecord(uint16_t tag, const uint8_t* data, size_t length) {
  platform::Stream* out = State().output;
  // Without an output stream (examine mode) nothing is written.
  if (out == nullptr) return;
  char* p = StartLine(length);
  p = PutHex(p, static_cast<uint32_t>(length + 3), 2);
  p = PutHex(p, tag, 4);
  p = PutHexBytes(p, data, length);
  FinishLine(out, p);
}

// The count is n + 8: two tag bytes, a sequence byte, a four-byte offset and the checksum byte. A
// 70-byte record gives three lines of 32, 32 and 6 bytes at offsets 0, 32 and 64 with sequences 0,
// 1 and 2.
void WriteChunkedRecord(uint16_t tag, const uint8_t* data, size_t length) {
  platform::Stream* out = State().output;
  // An empty record writes no line at all.
  if (out == nullptr || length == 0) return;
  size_t offset = 0;
  unsigned sequence = 0;
  do {
    size_t n = length - offset < 32 ? length - offset : 32;
    char* p = StartLine(n);
    p = PutHex(p, static_cast<uint32_t>(n + 8), 2);
    p = PutHex(p, tag, 4);
    p = PutHex(p, sequence, 2);
    p = PutHex(p, static_cast<uint32_t>(offset), 8);
    p = PutHexBytes(p, data + offset, n);
    FinishLine(out, p);
    offset += n;
    // After 255 the sequence goes to 1, so 0 only ever marks the first line of a record.
    if (++sequence == 256) sequence = 1;
  } while (offset < length);
}

void WriteEndRecord() {
  // One fixed end line closes the download.
  if (State().output != nullptr) platform::WriteText(State().output, "S9030000FC\n");
}

void OpenImageOutput() {
  ImageState& st = State();
  // With no output name the stream stays null, and every line writer then skips its line.
  if (st.params->outputFileName == nullptr) return;
  st.output = st.OpenWorkFile(st.params->outputFileName, "w", 2, "Opening Out File \"%s\"\n", kErrOpen,
                              kErrIncomplete);
}

void CloseImageOutput() {
  ImageState& st = State();
  if (st.output == nullptr) return;
  // The member is cleared before the close, so a second call, as from ImageCleanup, never closes
  // the same stream again.
  platform::Stream* out = st.output;
  st.output = nullptr;
  // Only a close that flushed everything and found no error leaves a
  // complete file.
  if (!platform::Close(out)) {
    std::string why = platform::SystemErrorText(platform::LastError());
    st.Fail(kErrIncomplete, st.workDir, st.params->outputFileName, why.c_str());
  }
}

// ---------------------------------------------------------------------------
// The module status token

// The value of the field at `col`, or the empty text once the token ends,
// so that no conversion reads past it.
const char* Column(const char* token, size_t length, size_t col) {
  // Past the token's end it points at the terminating NUL, so any scan there converts nothing.
  return col < length ? token + col : token + length;
}

// Converts `count` bytes of two columns each; false at the first byte that
// does not convert.
bool ScanByteList(const char* token, size_t length, size_t col, uint8_t* out, int count) {
  // Each byte takes two columns, so byte i sits at col + 2i; the bytes before a failure are kept.
  for (int i = 0; i < count; ++i) {
    size_t at = col + 2 * static_cast<size_t>(i);
    uint32_t v = 0;
    if (at >= length || ScanText(token + at, "%2x", &v) != 1) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// One group of the layout 16-bit, two bytes (columns 12 and 60).
int ScanShortGroup(const char* text, uint16_t* a, uint8_t* b, uint8_t* c) {
  // Returns how many of the three fields converted; those that did not convert are stored as 0.
  uint32_t va = 0, vb = 0, vc = 0;
  int r = ScanText(text, "%4x%2x%2x", &va, &vb, &vc);
  *a = static_cast<uint16_t>(va);
  *b = static_cast<uint8_t>(vb);
  *c = static_cast<uint8_t>(vc);
  return r;
}

// One group of three 16-bit fields and a 32-bit one (columns 40 and 88).
int ScanWordGroup(const char* text, uint16_t* a, uint16_t* b, uint16_t* c, uint32_t* d) {
  // Returns 0 to 4 converted fields, like ScanShortGroup.
  uint32_t va = 0, vb = 0, vc = 0, vd = 0;
  int r = ScanText(text, "%4x%4x%4x%8lx", &va, &vb, &vc, &vd);
  *a = static_cast<uint16_t>(va);
  *b = static_cast<uint16_t>(vb);
  *c = static_cast<uint16_t>(vc);
  *d = vd;
  return r;
}

void PrintLoadedSections() {
  const ModuleStatus& s = State().status;
  State().Print(2, "\nFirmware sections currently loaded in the module:\n");
  for (const FirmwareSection& f : s.sections) {
    State().Print(2, "  ID=%d (%s), Version=%08lX, BlockSize=%08lX, CRC=%04X\n", f.id, SectionName(f.id),
                  f.version, f.blockSize, static_cast<unsigned>(f.crc));
    // The list stops after the section with id 3, even when later slots are filled.
    if (f.id == 3) break;
  }
}

// ---------------------------------------------------------------------------
// The firmware file

struct FirmwareRecord {
  // The type character, '0' to '9'.
  int type;
  // The count byte: address bytes, data bytes and the checksum byte.
  int count;
  uint32_t address;
  // Data bytes: the count less the address bytes and the checksum byte.
  int length;
  uint8_t data[kMaxRecordData];
};

// kRecordType also covers counts too small for the address and checksum or too large for the data.
enum ReadResult { kRecordRead = 0, kRecordEof = 1, kRecordEnd = 2, kRecordChecksum = 3, kRecordType = 4 };

// Letters map as c - 55, so 'A' gives 10 and 'F' gives 15; any other character gives a value
// outside 0 to 15, such as 16 for 'G' or a negative value for a space.
constexpr int ParseHexDigit(int c) {
  c = AsciiUpper(static_cast<unsigned char>(c));
  if (c >= '0' && c <= '9') return c - '0';
  return c - 55;
}

// ParseHexDigit of every byte, one look-up each.
constexpr auto kDigitValue = [] {
  // Built at compile time over all 256 byte values, so a look-up never indexes out of range.
  std::array<int16_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<int16_t>(ParseHexDigit(c));
  return table;
}();

// Reads n bytes of two characters each into a big-endian value (and, with
// store, into it byte by byte); false when the file ends first.  A byte of
// characters other than hexadecimal digits can lie outside 0 to 255: the
// value takes it whole, so that such digits never pass for a plausible
// address or count, while the stored bytes and the checksum take its low
// 8 bits.
bool ReadHexBytes(int n, int& remaining, InputBuffer& s, uint8_t& sum, uint32_t& value,
                  uint8_t* store = nullptr) {
  value = 0;
  for (int i = 0; i < n; ++i) {
    int hi, lo;
    // The fast path takes both characters at once; near the buffer's end the slower path reads
    // them one at a time and can see the end of the file between them.
    if (const uint8_t* p = s.Peek(2)) {
      hi = p[0];
      lo = p[1];
      s.Skip(2);
    } else {
      hi = s.Next();
      if (hi == platform::kEndOfFile) return false;
      lo = s.Next();
      if (lo == platform::kEndOfFile) return false;
    }
    // The two characters "1A" give 16 * 1 + 10 = 26.
    const int byte = 16 * kDigitValue[hi] + kDigitValue[lo];
    const uint8_t low = static_cast<uint8_t>(byte & 0xFF);
    sum = static_cast<uint8_t>(sum + low);
    value = value * 256 + static_cast<uint32_t>(byte);
    if (store != nullptr) store[i] = low;
    // Counts down the count byte's budget, so after the address the caller learns how many bytes
    // are left.
    --remaining;
  }
  return true;
}

int ReadFirmwareRecord(InputBuffer& s, FirmwareRecord& rec) {
  int c;
  // Anything before the next 'S' is skipped, line ends included.
  do {
    c = s.Next();
    if (c == platform::kEndOfFile) return kRecordEof;
  } while (c != 'S');
  int type = s.Next();
  if (type == platform::kEndOfFile) return kRecordEof;
  int addressBytes = 0;
  bool endRecord = false;
  switch (type) {
    // S0, S1 and S9 have 16-bit addresses, S2 and S8 24-bit, S3 and S7 32-bit.
    case '0': case '1': case '9': addressBytes = 2; break;
    case '2': case '8': addressBytes = 3; break;
    case '3': case '7': addressBytes = 4; break;
    default: return kRecordType;
  }
  // Types 7, 8 and 9 end the file.
  endRecord = type >= '7';
  rec.type = type;
  uint8_t sum = 0;
  int remaining = 0;
  uint32_t value = 0;
  if (!ReadHexBytes(1, remaining, s, sum, value)) return kRecordEof;
  rec.count = static_cast<int>(value);
  remaining = rec.count;
  if (!ReadHexBytes(addressBytes, remaining, s, sum, rec.address)) return kRecordEof;
  // An S1 count of 19 leaves 17 after its two address bytes, and one less for the checksum, so 16
  // data bytes.
  rec.length = remaining - 1;
  // A count the address and checksum do not fit into, or one announcing
  // more data than a record holds, is no S-record of ours.
  if (rec.length < 0 || rec.length > static_cast<int>(kMaxRecordData)) return kRecordType;
  if (!ReadHexBytes(rec.length, remaining, s, sum, value, rec.data)) return kRecordEof;
  if (!ReadHexBytes(1, remaining, s, sum, value)) return kRecordEof;
  // Count, address, data and checksum bytes summed to 8 bits must come to 0xFF for the record to
  // pass.
  if (sum != 0xFF) return kRecordChecksum;
  return endRecord ? kRecordEnd : kRecordRead;
}

void OpenFirmwareFile() {
  ImageState& st = State();
  st.firmware = st.OpenWorkFile(st.params->firmwareFileName, "r", 2,
                                "Opening module driver firmware file \"%s\"\n", kErrOpen);
}

void CloseFirmwareFile() {
  ImageState& st = State();
  if (st.firmware == nullptr) return;
  st.Print(2, "Closing module driver firmware file\n");
  platform::Close(st.firmware);  // a read stream has nothing left to lose
  st.firmware = nullptr;
}

// Reads fields up to offset 19; HandleChunkHeader fails records shorter than 20 bytes before
// calling this.
void ParseChunkHeader(const FirmwareRecord& rec, FirmwareSection& section) {
  section.crc = GetBe16(rec.data + 4);
  section.id = GetBe16(rec.data + 6);
  section.version = GetBe32(rec.data + 8);
  section.blockSize = GetBe32(rec.data + 16);
  CaptureState& cap = State().capture;
  // Only the first section 3 chunk before the capture finishes starts the collection of the main
  // header.
  if (section.id == 3 && !cap.captureDone) {
    cap.main = MainHeaderState::Collecting;
    cap.mainChunkAddress = rec.address;
  }
}

// Returns 1 when the section is to be written. In examine mode no section is, and nothing is
// logged.
int ShouldReplaceSection(const FirmwareSection& s, bool log) {
  ImageState& st = State();
  if (st.examine) return 0;
  const char* name = SectionName(s.id);
  if (log) {
    st.Print(2, "Firmware section being considered for downloading:\n");
    st.Print(2, "  ID=%d (%s), Version=%08lX, BlockSize=%08lX, CRC=%04X\n", s.id, name, s.version,
             s.blockSize, static_cast<unsigned>(s.crc));
  }
  FirmwareSection* slot = nullptr;
  for (FirmwareSection& f : st.status.sections) {
    // A slot counts as loaded only with a nonzero block size and the same id.
    if (f.blockSize != 0 && f.id == s.id) {
      slot = &f;
      break;
    }
  }
  if (log) st.Progress("  Replacing firmware section %d (%s)? ", s.id, name);
  if (slot == nullptr) {
    if (log) {
      st.Progress("Yes!\n");
      st.Print(2, "  Why? This section is currently missing or corrupt in the module.\n\n");
    }
    return 1;
  }
  // Only the high 16 bits of the version are compared: 0x00020005 and 0x00020007 count as the
  // same, provided the CRC and the block size also agree.
  if (slot->crc == s.crc && (slot->version >> 16) == (s.version >> 16) && slot->blockSize == s.blockSize) {
    if (log) {
      st.Progress("No.\n");
      st.Print(2, "  Why? This section is an exact match of what is currently loaded in the module.\n\n");
    }
    return 0;
  }
  // A changed block size empties every slot, so each later section is taken as missing and
  // replaced too.
  if (slot->blockSize != s.blockSize) {
    for (FirmwareSection& f : st.status.sections) f = FirmwareSection{};
  }
  if (log) {
    st.Progress("Yes!\n");
    st.Print(2, "  Why? This section is different than the section currently loaded in the module.\n\n");
  }
  return 1;
}

// The S0 data must read as text "SECTOR" and a number: "SECTOR3" gives 3; anything else gives -1.
int ParseSectorNumber(const FirmwareRecord& rec) {
  if (rec.length == 0) return -1;
  char text[kMaxRecordData + 1];
  std::memcpy(text, rec.data, static_cast<size_t>(rec.length));
  text[rec.length] = '\0';
  int32_t n = 0;
  if (ScanText(text, "SECTOR%d", &n) != 1) return -1;
  return n;
}

void ReadMainSectionHeader() {
  ImageState& st = State();
  // The header's fields are big-endian; the offsets used below are fixed positions in it.
  const uint8_t* h = st.capture.mainHeader;
  st.figures.ramNotUsedForGfb = GetBe32(h + 0x30);
  st.figures.fbrunSize = GetBe32(h + 0x34);
  st.capture.driverRpAddress = GetBe32(h + 0x38);
  st.capture.microblockTableAddress = GetBe32(h + 0x3C);
  st.Print(2, "Module driver RP found at address = 0x%lX\n", st.capture.driverRpAddress);
  st.Print(2, "Microblock memory requirements table found at address = 0x%lX\n",
           st.capture.microblockTableAddress);
  st.figures.browserVersion = h[0x50];
  st.Print(0, "Vistrel browser code = version %d\n", static_cast<int>(st.figures.browserVersion));
  // Marking the header taken and emptying both fills starts the RP header and table capture afresh
  // at the addresses just read.
  st.capture.main = MainHeaderState::Taken;
  st.capture.driverRpFill = 0;
  st.capture.microblockFill = 0;
}

// Takes the driver figures from what the capture holds (bytes never
// captured read 0) and logs them.
void FinishDriverFigures() {
  // Zeroing both addresses stops any further capture, even when the driver's tables were only
  // partly seen.
  ImageState& st = State();
  DriverFigures& f = st.figures;
  CaptureState& cap = st.capture;
  cap.captureDone = true;
  cap.driverRpAddress = 0;
  cap.microblockTableAddress = 0;
  f.pars = GetBe32(cap.driverRpHeader + 0x44);
  f.stat = GetBe32(cap.driverRpHeader + 0x48);
  f.vars = GetBe32(cap.driverRpHeader + 0x4C);
  f.hist = GetBe32(cap.driverRpHeader + 0x50);
  for (uint32_t k = 0; k < kMicroblockEntries; ++k) f.microblockSizes[k] = GetBe16(cap.microblockBytes + 2 * k);
  st.Print(2, "Size of module driver Pars = %lu\n", f.pars);
  st.Print(2, "Size of module driver Stat = %lu\n", f.stat);
  st.Print(2, "Size of module driver Vars = %lu\n", f.vars);
  st.Print(2, "Size of module driver Hist = %lu\n", f.hist);
  st.Print(2, "\nIndividual microblock memory requirements in bytes:\n");
  uint32_t k = 0;
  // The list ends at the first 0xFFFF or after all 256 entries.
  for (; k < kMicroblockEntries && f.microblockSizes[k] != 0xFFFF; ++k) {
    // The printed number matches SumMicroblockSizes, which takes the low 15 bits of a sequence
    // word with its top bit set.
    unsigned m = 0x8000 + k;
    if (f.microblockSizes[k] == 0xFFFE) {
      st.Print(2, "  Mb%X = Unsupported.\n", m);
    } else {
      st.Print(2, "  Mb%X = ", m);
      st.Print(2, "%u\n", static_cast<unsigned>(f.microblockSizes[k]));
    }
  }
  f.microblocksRecognized = k;
  st.Print(2, "\nTotal microblocks recognized = %u\n", k);
  st.Print(2, "Size of FBRUN structure = %lu\n", f.fbrunSize);
  st.Print(2, "Physical RAM not used for GFB storage = %lu\n", f.ramNotUsedForGfb);
}

void CaptureDriverTables(const FirmwareRecord& rec) {
  CaptureState& cap = State().capture;
  if (cap.captureDone) return;
  const uint64_t address = rec.address;
  const uint64_t end = address + static_cast<uint64_t>(rec.length);
  if (cap.main == MainHeaderState::Collecting) {
    const uint64_t m = cap.mainChunkAddress;
    // The header is read only once a record starts at or past its end: with the chunk at 0x400, a
    // record at 0x480 triggers it.
    if (address >= m + kMainHeaderBytes) {
      ReadMainSectionHeader();
    } else {
      for (int i = 0; i < rec.length; ++i) {
        uint64_t a = address + static_cast<uint64_t>(i);
        // Bytes outside the 128-byte window of the chunk are ignored, so a record straddling its
        // end contributes only its front part.
        if (a >= m && a < m + kMainHeaderBytes) cap.mainHeader[a - m] = rec.data[i];
      }
    }
  }
  if (cap.microblockTableAddress != 0) {
    const uint64_t t = cap.microblockTableAddress;
    if (address >= t + kMicroblockBytes) {
      cap.microblockTableAddress = 0;
    } else if (end >= t) {
      for (int i = 0; i < rec.length; ++i) {
        uint64_t a = address + static_cast<uint64_t>(i);
        if (a >= t + kMicroblockBytes) {
          cap.microblockTableAddress = 0;
          break;
        }
        // Bytes at or past the table's start are appended in the order they arrive, up to 512.
        if (a >= t && cap.microblockFill < kMicroblockBytes) cap.microblockBytes[cap.microblockFill++] = rec.data[i];
      }
    }
  }
  if (cap.driverRpAddress != 0) {
    const uint64_t r = cap.driverRpAddress;
    if (address >= r + kDriverRpBytes) {
      cap.driverRpAddress = 0;
    } else if (end >= r) {
      // A record that starts 4 bytes before the RP header and holds 16 skips 4 and copies 12.
      uint64_t skip = address < r ? r - address : 0;
      uint64_t n = static_cast<uint64_t>(rec.length) - skip;
      // The copy is clipped at 100 bytes, and the header then counts as complete.
      if (cap.driverRpFill + n > kDriverRpBytes) {
        n = kDriverRpBytes - cap.driverRpFill;
        cap.driverRpAddress = 0;
      }
      std::memcpy(cap.driverRpHeader + cap.driverRpFill, rec.data + skip, n);
      cap.driverRpFill += static_cast<uint32_t>(n);
    }
  }
  // The figures are finished as soon as the header is taken and both captures are done.
  if (cap.main == MainHeaderState::Taken && cap.driverRpAddress == 0 && cap.microblockTableAddress == 0)
    FinishDriverFigures();
}

// At the end record: figures whose tables reach up to the last data record
// are finished with what was captured, rather than left at 0 and
// understating what the driver needs.
void FinishCaptureAtEnd() {
  CaptureState& cap = State().capture;
  // Without any section 3 chunk there are no figures to finish; they stay 0.
  if (cap.captureDone || cap.main == MainHeaderState::NotSeen) return;
  if (cap.main == MainHeaderState::Collecting) ReadMainSectionHeader();
  FinishDriverFigures();
}

// State of one firmware pass; the replay starts the reading again and keeps it.
struct FirmwarePass {
  // The sector size from the status's flash size; 0 when the status gave none.
  uint32_t sectorSize = 0;
  // Whether the current section's data lines are written.
  bool replace = false;
  bool groupOpen = false;
  // True during the second turn, from its start until the first chunk header not at 0x400.
  bool replay = false;
  // Makes the replay happen at most once in a run.
  bool replayDone = false;
  // The next data line's sequence byte; wraps from 255 to 1 and restarts at 0 when the replay
  // ends.
  unsigned sequence = 0;
  // Starts at the top of the address space, so only a record at 0x400 or one after an S0 SECTOR
  // record can start the first section.
  uint32_t sectionEnd = 0xFFFFFFFF;
  // Set by an S0 SECTOR record so the next record is taken as a chunk header, and cleared after
  // each data record.
  bool sectorFlag = false;
  // 0 unless an S0 SECTOR record set it; a nonzero value fixes the load offset when the first
  // group opens.
  uint32_t loadAddress = 0;
  uint32_t loadOffset = 0;
  // Counted from 1 in each turn; the S-record errors report it.
  int recordNumber = 0;
};

void CloseFirmwareGroup(FirmwarePass& pass) {
  if (pass.groupOpen) WriteTaggedRecord(kTagFirmwareEnd, nullptr, 0);
  pass.groupOpen = false;
}

// Outside the replay, the first group fixes the load offset. With a load address of 0x40000 and a
// record at 0x400 it is 0x3FC00; with none, the group's address must lie on a sector boundary.
void OpenFirmwareGroup(FirmwarePass& pass, uint32_t address) {
  if (!pass.replay) {
    if (pass.sectorSize == 0) {
      State().Print(0, "\nFlash sector size was not included in the ARG file.\n");
      State().Fail(kErrNoFlashSize);
    }
    if (pass.loadAddress != 0) {
      pass.loadOffset = pass.loadAddress - address;
      State().Print(0, "\nApplying a load offset of 0x%lX bytes.\n", pass.loadOffset);
    } else if (address % pass.sectorSize != 0) {
      State().Fail(kErrSectorMap, static_cast<int32_t>(address / 1024), static_cast<int32_t>(pass.sectorSize / 1024));
    }
  }
  WriteTaggedRecord(kTagFirmwareBegin, nullptr, 0);
  pass.groupOpen = true;
}

void WriteFirmwareData(FirmwarePass& pass, const FirmwareRecord& rec) {
  uint8_t payload[5 + kMaxRecordData];
  // Each line carries its sequence byte first, then the relocated address and the data.
  payload[0] = static_cast<uint8_t>(pass.sequence);
  PutBe32(payload + 1, rec.address + pass.loadOffset);
  std::memcpy(payload + 5, rec.data, static_cast<size_t>(rec.length));
  WriteTaggedRecord(kTagFirmwareData, payload, 5 + static_cast<size_t>(rec.length));
  pass.sequence = pass.sequence == 255 ? 1 : pass.sequence + 1;
}

void HandleHeaderRecord(FirmwarePass& pass, const FirmwareRecord& rec) {
  // S0 records without SECTOR text change nothing.
  int n = ParseSectorNumber(rec);
  if (n == -1) return;
  State().Print(2, "\nPosition independent module driver detected.\n");
  pass.sectorFlag = true;
  // With no sector size no load address is set; the first group that opens then fails for the
  // missing flash size.
  if (pass.sectorSize == 0) return;
  if (n != 0) {
    pass.loadAddress = static_cast<uint32_t>(n) * pass.sectorSize;
    State().Print(0, "\nModule driver designed to load at sector %d, which is 0x%lX.\n", n, pass.loadAddress);
  } else {
    // SECTOR0 means the sector after the last data so far: with that end at 0x1F000 and 64K
    // sectors it is (1 + 1) * 0x10000 = 0x20000; an end exactly at 0x20000 gives 0x30000.
    pass.loadAddress = (State().figures.lastDataEnd / pass.sectorSize + 1) * pass.sectorSize;
    State().Print(0, "\nModule driver designed to load at next sector, which is 0x%lX.\n", pass.loadAddress);
  }
}

// Returns true when the replay starts.
bool HandleChunkHeader(FirmwarePass& pass, const FirmwareRecord& rec) {
  if (rec.length < 20) State().Fail(kErrShortChunk, pass.recordNumber);
  FirmwareSection section = {};
  ParseChunkHeader(rec, section);
  // A chunk at 0x400 is measured from address 0: its section ends at its block size, not at 0x400
  // plus it.
  const bool atReplayChunk = rec.address == 0x400;
  // The replay happens once; a later chunk at 0x400 is an ordinary chunk.
  if (atReplayChunk && !pass.replace && !pass.replayDone && ShouldReplaceSection(section, false)) {
    pass.sectionEnd = section.blockSize;
    pass.replace = true;
    pass.replay = true;
    pass.replayDone = true;
    return true;
  }
  // The replay ends at the first chunk header elsewhere: its group closes and the sequence
  // restarts at 0.
  if (pass.replay && !atReplayChunk) {
    CloseFirmwareGroup(pass);
    pass.replay = false;
    pass.sequence = 0;
  }
  pass.replace = ShouldReplaceSection(section, true) != 0;
  pass.sectionEnd = atReplayChunk ? section.blockSize : rec.address + section.blockSize;
  return false;
}

void ProcessFirmwareFile() {
  ImageState& st = State();
  FirmwarePass pass;
  // A status flash size of 4 gives 4 * 16,384 = 65,536-byte sectors.
  pass.sectorSize = static_cast<uint32_t>(st.status.flashSize) * kFlashSectorUnit;
  for (;;) {  // one turn per pass; a second turn is the replay
    // Each turn seeks back to the start and restarts the buffered input, so the replay sees every
    // record again.
    platform::Seek(st.firmware, 0);
    st.input.Start(st.firmware);
    pass.recordNumber = 0;
    bool restart = false;
    while (!restart) {
      FirmwareRecord rec;
      int result = ReadFirmwareRecord(st.input, rec);
      // A read error is no end of the file: the firmware counts as one that
      // did not open, never as records that end early.
      if (st.input.Failed()) st.Fail(kErrOpen, st.params->firmwareFileName, st.workDir);
      ++pass.recordNumber;
      switch (result) {
        // Each failure reports the record number; an end record closes any open group and finishes
        // whatever the capture holds.
        case kRecordEof: st.Fail(kErrEndOfFile, pass.recordNumber);
        case kRecordChecksum: st.Fail(kErrChecksum, pass.recordNumber);
        case kRecordType: st.Fail(kErrFormat, pass.recordNumber);
        case kRecordEnd:
          CloseFirmwareGroup(pass);
          FinishCaptureAtEnd();
          return;
        default: break;
      }
      // S0 records carry only the SECTOR text and are never written as data.
      if (rec.type == '0') {
        HandleHeaderRecord(pass, rec);
        continue;
      }
      // A record starts a section when it lies at 0x400, at or past the current section's end, or
      // right after an S0 SECTOR record.
      if (rec.address == 0x400 || rec.address >= pass.sectionEnd || pass.sectorFlag) {
        if (HandleChunkHeader(pass, rec)) {
          restart = true;
          continue;
        }
      }
      if (pass.replace) {
        if (!pass.groupOpen) OpenFirmwareGroup(pass, rec.address);
        WriteFirmwareData(pass, rec);
      }
      // The memory figures use the relocated address; the capture below uses the record's own
      // address.
      const uint32_t start = rec.address + pass.loadOffset;
      st.figures.lastDataEnd = start + static_cast<uint32_t>(rec.length);
      st.figures.codeEnd = static_cast<uint64_t>(start) + static_cast<uint64_t>(rec.length);
      CaptureDriverTables(rec);
      pass.sectorFlag = false;
    }
  }
}

// ---------------------------------------------------------------------------
// RP extraction, the RP list and the FB entries

// Converts the numeric header fields between host order and the big-endian
// form the module receives.
void SwapRpHeader(uint8_t* record) {
  // The length at offset 0 is 16 bits and the fields from offset 2 are 32 bits; after this swap
  // the big-endian getters read them.
  uint16_t first;
  std::memcpy(&first, record, sizeof first);
  PutBe16(record, first);
  for (size_t offset : {2, 38, 44, 48, 52, 56, 60, 64}) PutBe32(record + offset, GetHost32(record + offset));
}

// The name is 16 bytes at offset 6 and may have no NUL, so it is always printed with %.16s.
const char* RpName(const uint8_t* record) { return reinterpret_cast<const char*>(record + 6); }

void FreeRpList() {
  ImageState& st = State();
  // Node and record share one allocation, so one delete per node frees both.
  for (RpListNode* n = st.rpHead; n != nullptr;) {
    RpListNode* next = n->next;
    ::operator delete(n);
    n = next;
  }
  st.rpHead = st.rpTail = nullptr;
}

void AppendRpList(const uint8_t* record, uint32_t length) {
  ImageState& st = State();
  void* memory = nullptr;
  // With the hook at n, the nth allocation from then on fails and the hook stays off afterwards:
  // at 1 the very next allocation fails.
  if (st.failNodeAt == 0 || --st.failNodeAt != 0)
    memory = ::operator new(sizeof(RpListNode) + length, std::nothrow);
  // An RP the list cannot hold would vanish from the memory figures.
  if (memory == nullptr) st.Fail(kErrInternal);
  auto* node = static_cast<RpListNode*>(memory);
  node->next = nullptr;
  // A 150-byte record uses 152 + 32 = 184 bytes of GFB.
  node->size = ((static_cast<uint64_t>(length) + 3) & ~uint64_t{3}) + kObjectOverhead;
  node->length = length;
  node->record = reinterpret_cast<uint8_t*>(node + 1);
  std::memcpy(node->record, record, length);
  // The header is already big-endian here; the sequence words are turned back into host order, up
  // to the 0xFFFF word or the end of the sequence or record, so SumMicroblockSizes can read them
  // directly.
  uint32_t offset = GetBe32(node->record + 48);
  uint32_t end = offset + GetBe32(node->record + 44);
  for (uint32_t i = offset; i + 1 < end && i + 1 < length; i += 2) {
    uint16_t w = GetBe16(node->record + i);
    std::memcpy(node->record + i, &w, sizeof w);
    if (w == 0xFFFF) break;
  }
  if (st.rpTail == nullptr) st.rpHead = node;
  else st.rpTail->next = node;
  st.rpTail = node;
}

const RpListNode* FindParentRp(const char* fbName) {
  for (const RpListNode* n = State().rpHead; n != nullptr; n = n->next) {
    // Compares at most 16 characters, the stored name's size.
    if (std::strncmp(RpName(n->record), fbName, 16) == 0) {
      State().Print(2, "Parent RP found: %.16s\n", RpName(n->record));
      return n;
    }
  }
  return nullptr;
}

// A word with its top bit set names a microblock by its low 15 bits, so 0x8003 adds entry 3; other
// words, and unknown or unsupported entries, add nothing.
uint64_t SumMicroblockSizes(const RpListNode& node) {
  const DriverFigures& f = State().figures;
  uint32_t offset = GetBe32(node.record + 48);
  uint32_t end = offset + GetBe32(node.record + 44);
  uint64_t sum = 0;
  for (uint32_t i = offset; i + 1 < end && i + 1 < node.length; i += 2) {
    uint16_t w;
    std::memcpy(&w, node.record + i, sizeof w);
    if (w == 0xFFFF) break;
    if ((w & 0x8000) == 0) continue;
    uint32_t k = w & 0x7FFFu;
    if (k < f.microblocksRecognized && k < kMicroblockEntries && f.microblockSizes[k] < 0xFFFE)
      sum += f.microblockSizes[k];
  }
  return sum;
}

// Every byte the extraction reads lies inside the image; one that would not
// means the image holds no RP of the expected form.
void NeedInImage(uint64_t index) {
  // An index past the linked image fails the run instead of reading outside it.
  if (index >= kImageSize) State().Fail(kErrInternal);
}

int ExtractNextRp() {
  ImageState& st = State();
  const uint8_t* image = LinkedImage();
  uint8_t* record = st.record;
  st.Print(2, "Looking For RP.\n");
  const uint32_t start = st.cursor;
  // No 0x11 0x11 pair at the cursor ends the chain of RPs.
  if (static_cast<uint64_t>(start) + 1 >= kImageSize || image[start] != 0x11 || image[start + 1] != 0x11) {
    st.Print(2, "None found.\n");
    return 0;
  }
  // The header is zeroed first, so fields not set below and unused name bytes stay 0.
  std::memset(record, 0, kRpHeaderBytes);
  uint32_t p = start + 2;
  uint32_t underscore = p;
  for (;; ++underscore) {
    NeedInImage(underscore);
    if (image[underscore] == '_') break;
  }
  // Names longer than 16 characters are cut to 16.
  uint32_t nameLength = underscore - p < 16 ? underscore - p : 16;
  std::memcpy(record + 6, image + p, nameLength);
  // Skips the underscore and the four characters after it; the version follows, up to 16
  // characters or a NUL.
  p = underscore + 5;
  for (uint32_t i = 0; i < 16; ++i) {
    NeedInImage(static_cast<uint64_t>(p) + i);
    if (image[p + i] == 0) break;
    record[22 + i] = image[p + i];
  }
  st.Print(2, "Found \"%.16s\", version \"%.16s\".\n", RpName(record), reinterpret_cast<const char*>(record + 22));

  uint64_t m = p;
  for (;; ++m) {
    NeedInImage(m + 3);
    if (image[m] == 0xBD && image[m + 1] == 0xBD && image[m + 2] == 0xBD && image[m + 3] == 0xBE) break;
  }
  NeedInImage(m + 14);
  // Both indexes are 16-bit big-endian values 11 and 13 bytes past the marker's start.
  const uint32_t iSequence = GetBe16(image + m + 11);
  const uint32_t iXData = GetBe16(image + m + 13);
  st.Print(2, "iSequence = %04.4X  iXData = %04.4X.\n", iSequence, iXData);
  st.Print(2, "uSequenceOffset = 0x%lX\n", kRpHeaderBytes);

  uint32_t sequenceSize = 0;
  // Words are copied up to and including the 0xFFFF word: three words and the terminator give 8
  // bytes.
  for (uint64_t i = iSequence;; i += 2) {
    NeedInImage(i + 1);
    record[kRpHeaderBytes + sequenceSize] = image[i];
    record[kRpHeaderBytes + sequenceSize + 1] = image[i + 1];
    sequenceSize += 2;
    if (image[i] == 0xFF && image[i + 1] == 0xFF) break;
  }
  st.Print(2, "uSequenceSize = %04.4X.\n", sequenceSize);
  const uint32_t xdataOffset = kRpHeaderBytes + sequenceSize;

  // The XData ends just before four 0xFF bytes followed by a byte that is not 0xFF; the cursor
  // then moves past those four bytes.
  uint64_t t = iXData;
  for (;; ++t) {
    NeedInImage(t + 4);
    if (image[t] == 0xFF && image[t + 1] == 0xFF && image[t + 2] == 0xFF && image[t + 3] == 0xFF &&
        image[t + 4] != 0xFF)
      break;
  }
  const uint32_t xdataSize = static_cast<uint32_t>(t - iXData);
  std::memcpy(record + xdataOffset, image + iXData, xdataSize);
  // The cursor only moves forward, so the extraction always ends.
  if (t + 4 <= start) st.Fail(kErrInternal);
  st.cursor = static_cast<uint32_t>(t + 4);
  st.Print(2, "uXDataSize = %04.4X.\n", xdataSize);

  // Length, sequence size, sequence offset, XData size and XData offset are stored in host order;
  // SwapRpHeader turns them big-endian before the record is written or listed.
  const uint32_t length = xdataOffset + xdataSize;
  PutHost32(record + 2, length);
  PutHost32(record + 44, sequenceSize);
  PutHost32(record + 48, kRpHeaderBytes);
  PutHost32(record + 52, xdataSize);
  PutHost32(record + 56, xdataOffset);
  st.Print(2, "dwLength = %04.4X.\n", length);
  return 1;
}

const FbList& FbRows(int* count) {
  const FbList& list = PlannerFbList();
  *count = list.count < 0 ? 0 : list.count > kMaxFbs ? kMaxFbs : list.count;
  return list;
}

void BuildModuleDatabase() {
  ImageState& st = State();
  WriteTaggedRecord(kTagDatabaseStart, nullptr, 0);
  st.cursor = kFirstRp;
  st.Print(2, "Extracting RP's.\n");
  int32_t extracted = 0;
  while (ExtractNextRp()) {
    // Read before the swap, while the header is still in host order.
    const uint32_t length = GetHost32(st.record + 2);
    uint8_t header[6] = {'R', 'P', 0, 0, 0, 0};
    PutBe32(header + 2, length);
    SwapRpHeader(st.record);
    // Examine mode writes no lines but still lists every RP for the memory figures.
    if (!st.examine) {
      static const uint8_t kObjectEnd[3] = {0x01, 0x00, 0x00};
      WriteTaggedRecord(kTagObjectHeader, header, sizeof header);
      WriteChunkedRecord(kTagRpData, st.record, length);
      WriteTaggedRecord(kTagObjectEnd, kObjectEnd, sizeof kObjectEnd);
    }
    AppendRpList(st.record, length);
    ++extracted;
  }
  // A break in the chain of RPs would leave the later ones out of the module
  // and out of its memory figures.
  if (extracted < st.params->rpFilesSubmitted) st.Fail(kErrInternal);

  st.Print(2, "Creating FB's.\n");
  int count = 0;
  const FbList& list = FbRows(&count);
  for (int i = 0; i < count; ++i) {
    const FbEntry& fb = list.rows[i];
    // Capped at one below the field's size, so the copy below always has room for its NUL.
    size_t nameLength = strnlen(fb.name, sizeof fb.name - 1);
    if (!st.examine) {
      uint8_t payload[7 + sizeof fb.name] = {};
      payload[5] = static_cast<uint8_t>(fb.number);
      std::memcpy(payload + 6, fb.name, nameLength);
      // The seven extra bytes are the five zero bytes, the number and the NUL: a name "PID" gives
      // a 10-byte payload.
      WriteTaggedRecord(kTagFbEntry, payload, nameLength + 7);
    }
    char name[sizeof fb.name];
    std::memcpy(name, fb.name, nameLength);
    name[nameLength] = '\0';
    if (const RpListNode* parent = FindParentRp(name)) {
      // The microblock sum is rounded down to a multiple of 4: a sum of 1003 gives 1000 + FBRUN
      // size + 262.
      st.fbGfbSizes[i] = (SumMicroblockSizes(*parent) & ~uint64_t{3}) + st.figures.fbrunSize + kFbGfbOverhead;
    }
  }
}

// ---------------------------------------------------------------------------
// Download supplements

// Reads at most capacity - 1 bytes, up to and including a line end; the
// count is returned so that the copy keeps every byte the line held.
size_t ReadScreenLine(InputBuffer& in, char* buffer, size_t capacity) {
  size_t n = 0;
  buffer[0] = '\0';
  while (n + 1 < capacity) {
    int c = in.Next();
    if (c == platform::kEndOfFile) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n;
}

void CloseScreenFile() {
  ImageState& st = State();
  // Safe to call twice; the stream is forgotten either way.
  if (st.screen != nullptr) platform::Close(st.screen);
  st.screen = nullptr;
}

// Each line is copied to the download unchanged; GFB use is counted from object header lines, and
// after a header of kind 0x534D, for browser version 0, from the next RP data line's second 32-bit
// field as a work area.
void CopyScreenFile(const std::string& path) {
  ImageState& st = State();
  st.screen = OpenShared(path.c_str(), "rt");
  if (st.screen == nullptr) st.Fail(kErrSupplement, path.c_str());
  st.input.Start(st.screen);
  bool smObject = false;
  char line[255];
  size_t length;
  // A read of 0 bytes means the file has ended.
  while ((length = ReadScreenLine(st.input, line, sizeof line)) > 0) {
    if (st.output != nullptr) platform::Write(st.output, line, length);
    uint32_t count = 0, kind = 0, objectLength = 0, first = 0, second = 0;
    if (ScanText(line, "S1%2lXFF03%4lX%8lX", &count, &kind, &objectLength) == 3) {
      uint64_t use = static_cast<uint64_t>(objectLength) + kObjectOverhead;
      st.screenGfb += use;
      smObject = kind == 0x534D;
      st.Progress("GFB memory used by %s ... = %6.1f Kbytes\n", path.c_str(), Kbytes(use));
    } else if (smObject && st.figures.browserVersion == 0 &&
               ScanText(line, "S1%2lXFF020000000000%8lX%8lX", &count, &first, &second) == 3) {
      uint64_t use = static_cast<uint64_t>(second) + kObjectOverhead;
      st.screenGfb += use;
      smObject = false;
      st.Progress("GFB memory used by screen work area ....... = %6.1f Kbytes\n", Kbytes(use));
    }
  }
  // A screen file that fails to read would leave the download without its
  // rest: it counts as one that was not found.
  bool unreadable = st.input.Failed();
  CloseScreenFile();
  if (unreadable) st.Fail(kErrSupplement, path.c_str());
}

void ReopenArgFile() {
  ImageState& st = State();
  st.argFile = st.OpenWorkFile(st.params->argFileName, "r", 2, "Opening Arg File \"%s\"\n", kErrOpen);
}

void CloseReopenedArgFile() {
  ImageState& st = State();
  st.Print(2, "Closing Arg File\n");
  if (st.argFile != nullptr) platform::Close(st.argFile);
  st.argFile = nullptr;
}

// These characters are trimmed before the name and end it; NUL is never a stop, so the scans end
// at the line's end.
bool IsNameStop(char c) { return c != '\0' && std::strchr("/,<>?*|", c) != nullptr; }
bool IsWordStop(char c) { return c == ' ' || c == '\t' || c == '='; }

void ScanDownloadSupplements() {
  ImageState& st = State();
  ReopenArgFile();
  char line[256];
  std::string file;
  // Lines are read in the ARG file's order, and each supplement found is copied at once, so the
  // download keeps that order.
  while (platform::ReadLine(st.argFile, line, 255)) {
    if (SupplementFileOfLine(line, SupplementLibraryDir(st.params->libraryDir, st.params->plannerLibraryDir), &file))
      CopyScreenFile(file);
  }
  // The lines after a read error could name further screen files.
  if (platform::ReadFailed(st.argFile)) st.Fail(kErrOpen, st.params->argFileName, st.workDir);
  CloseReopenedArgFile();
}

}  // namespace

// "" leaves a supplement's name unchanged as its path.
const char* SupplementLibraryDir(const char* callerLibraryDir, const char* plannerLibraryDir) {
  // Without the caller's library directory, supplements come from the one
  // the planner took from the ARG file.
  return callerLibraryDir != nullptr    ? callerLibraryDir
         : plannerLibraryDir != nullptr ? plannerLibraryDir
                                        : "";
}

bool SupplementFileOfLine(char* line, const char* libraryDir, std::string* path) {
  // Everything from a ';' or a line end on is dropped, and the whole line, the name included, is
  // upper-cased.
  line[std::strcspn(line, ";\n\r")] = '\0';
  UpperCaseAscii(line);
  char* p = line;
  while (IsWordStop(*p)) ++p;
  char* word = p;
  while (*p != '\0' && !IsWordStop(*p)) ++p;
  // The first word must be exactly DOWNLOAD_SUPPLEMENT, 19 characters, and not a longer word that
  // starts with it.
  if (p - word != 19 || std::strncmp(word, "DOWNLOAD_SUPPLEMENT", 19) != 0) return false;
  if (*p == '\0') return false;
  // One stop character after the word is skipped: "DOWNLOAD_SUPPLEMENT=scr.dat" gives the name
  // "SCR.DAT".
  ++p;
  while (IsNameStop(*p)) ++p;
  char* name = p;
  while (*p != '\0' && !IsNameStop(*p)) ++p;
  if (p == name) return false;
  std::string file(name, p);
  *path = file.find('\\') != std::string::npos ? file : libraryDir + file;
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// Memory summary and fit checks

uint64_t ComputeDriverGfb() {
  const DriverFigures& f = State().figures;
  // FBRUN 50 with Pars 100, Vars 200 and the others 0 gives 50 + 132 + 232 = 414.
  uint64_t use = f.fbrunSize;
  for (uint32_t size : {f.pars, f.stat, f.vars, f.hist})
    if (size != 0) use += static_cast<uint64_t>(size) + kObjectOverhead;
  return use;
}

void PrintMemorySummary() {
  ImageState& st = State();
  ImageParams* p = st.params;
  const uint64_t ram = static_cast<uint64_t>(st.ramUnits) * kRamUnitBytes;
  // More RAM kept from the GFBs than the module has leaves no room at all.
  st.gfbTotal = ram > st.figures.ramNotUsedForGfb ? ram - st.figures.ramNotUsedForGfb : 0;
  p->gfbTotal = Saturate32(st.gfbTotal);
  // In examine mode the firmware space is 0, which also skips the driver fit check.
  p->firmwareSpace = st.examine ? 0 : Saturate32(st.status.flashSize * kRamUnitBytes);
  st.Progress("\n-------------------- Memory Summary --------------------------\n");
  st.Progress("Module's total GFB memory  = %6.1f Kbytes.\n", Kbytes(st.gfbTotal));
  st.driverCode = st.figures.codeEnd;
  p->driverCodeBytes = Saturate32(st.driverCode);

  uint64_t used = 0;
  for (const RpListNode* n = st.rpHead; n != nullptr; n = n->next) {
    st.Print(0, "   RP %.16s uses %5lu bytes.\n", RpName(n->record), Saturate32(n->size));
    used += n->size;
  }
  const uint64_t driver = ComputeDriverGfb();
  // The driver's GFB always appears as GFB 15.
  st.Print(0, "   GFB %2d uses %5lu bytes.\n", 15, Saturate32(driver));
  used += driver;
  int count = 0;
  const FbList& list = FbRows(&count);
  for (int i = 0; i < count; ++i) {
    // FBs without a parent RP have no figure and are left out of the list and the sum.
    if (st.fbGfbSizes[i] == 0) continue;
    st.Print(0, "   GFB %2d uses %5lu bytes.\n", list.rows[i].number, Saturate32(st.fbGfbSizes[i]));
    used += st.fbGfbSizes[i];
  }
  used += st.screenGfb;
  st.gfbUsed = used;
  p->gfbUsed = Saturate32(used);
  // The wide fields keep the sums unclipped for callers that need more than 32 bits.
  p->gfbUsedWide = used;
  p->gfbTotalWide = st.gfbTotal;

  st.Progress("GFB memory used........... = %6.1f Kbytes (%4.1f%%).\n", Kbytes(used), Percent(used, st.gfbTotal));
  // Trend memory is reported only when the used memory fits.
  if (used <= st.gfbTotal) {
    uint64_t left = st.gfbTotal - used;
    st.Progress("Trend memory available.... = %6.1f Kbytes (%4.1f%%).\n\n", Kbytes(left),
                Percent(left, st.gfbTotal));
  }
  // Without a known firmware space the code size is shown without a percentage.
  if (p->firmwareSpace != 0) {
    st.Progress("Exec & Module Driver code  = %6.1f Kbytes (%4.1f%%).\n", Kbytes(st.driverCode),
                Percent(st.driverCode, p->firmwareSpace));
  } else {
    st.Progress("Exec & Module Driver code  = %6.1f Kbytes.\n", Kbytes(st.driverCode));
  }
  st.Progress("--------------------------------------------------------------\n");
}

void CheckMemoryFit() {
  ImageState& st = State();
  // The driver is checked first, so a run where both are too big reports the driver.
  if (st.params->firmwareSpace != 0 && st.driverCode > st.params->firmwareSpace) st.Fail(kErrDriverFit);
  if (st.gfbUsed > st.gfbTotal) st.Fail(kErrGfbFit);
}

// ---------------------------------------------------------------------------
// The run

void ImageCleanup() {
  // Each closer skips what is already closed, so this works whether the run failed or finished.
  CloseImageOutput();
  CloseFirmwareFile();
  CloseScreenFile();
  if (State().argFile != nullptr) CloseReopenedArgFile();
  FreeRpList();
}

void BuildImage() {
  ImageState& st = State();
  OpenFirmwareFile();
  OpenImageOutput();
  // The firmware pass comes first: the FBRUN size and microblock sizes it captures feed the FB
  // figures of the database.
  ProcessFirmwareFile();
  CloseFirmwareFile();
  st.Progress("Building Module Database.\n");
  BuildModuleDatabase();
  ScanDownloadSupplements();
  WriteEndRecord();
  // The output is closed before the summary, so an incomplete file fails the run before any
  // figures are reported.
  CloseImageOutput();
  PrintMemorySummary();
  FreeRpList();
  // The fit check follows the summary, so the figures are shown even when the run then fails.
  if (!st.examine) CheckMemoryFit();
  st.Progress("Process completed with no errors.\n");
}

void ResetRun(ImageParams* params) {
  ImageState& st = State();
  // Nodes left by an earlier run are freed before the state is reset.
  FreeRpList();
  st.Begin(params);
  st.examine = params->outputFileName == nullptr;
  st.workDir = "";
  st.figures = DriverFigures{};
  st.capture = CaptureState{};
  for (uint64_t& size : st.fbGfbSizes) size = 0;
  st.screenGfb = 0;
  st.gfbUsed = st.gfbTotal = st.driverCode = 0;
  st.cursor = kFirstRp;
}

}  // namespace

// Returns how many fields converted, each byte list counting as one: a full token gives 26 plus 4
// for each firmware section read, at most 42. Every field not reached stays 0.
int ParseModuleStatus(const char* token, ModuleStatus* s) {
  *s = ModuleStatus{};
  if (token == nullptr) return 0;
  const size_t len = std::strlen(token);
  // A token shorter than 90 characters gives 0, and the caller then prints no sections.
  if (len < 90) return 0;
  auto at = [&](size_t col) { return Column(token, len, col); };

  uint32_t c0 = 0, c2 = 0, c6 = 0, c8 = 0;
  int count = ScanText(at(0), "%2d%4x%2x%4x", &c0, &c2, &c6, &c8);
  s->col0 = static_cast<uint8_t>(c0);
  s->col2 = static_cast<uint16_t>(c2);
  s->col6 = static_cast<uint8_t>(c6);
  s->col8 = static_cast<uint16_t>(c8);

  count += ScanShortGroup(at(12), &s->col12, &s->col16, &s->col18);
  // Each early return stops at the first group that fell short, reporting the fields converted so
  // far.
  if (count < 7) return count;
  if (!ScanByteList(token, len, 20, s->col20, 10)) return 7;
  count += ScanWordGroup(at(40), &s->col40, &s->col44, &s->col48, &s->col52) + 1;
  if (count < 12) return count;
  count += ScanShortGroup(at(60), &s->col60, &s->col64, &s->col66);
  if (count < 15) return count;
  if (!ScanByteList(token, len, 68, s->col68, 10)) return 15;
  count += ScanWordGroup(at(88), &s->col88, &s->col92, &s->col96, &s->col100) + 1;
  if (count < 20) return count;
  if (!ScanByteList(token, len, 108, s->col108, 24)) return 20;

  uint32_t ram = 0, flash = 0, c160 = 0;
  count += ScanText(at(156), "%2x%2x%2x", &ram, &flash, &c160) + 1;
  s->ramSize = static_cast<uint8_t>(ram);
  s->flashSize = static_cast<uint8_t>(flash);
  s->col160 = static_cast<uint8_t>(c160);
  if (count < 24) return count;
  if (!ScanByteList(token, len, 162, s->col162, 6)) return 24;
  if (!ScanByteList(token, len, 174, s->col174, 4)) return 25;
  count += 2;

  // Up to four sections, 24 columns each, starting at columns 182, 206, 230 and 254; the first one
  // without all four fields ends the list.
  for (size_t col = 182; s->loadedCount < 4; col += 24) {
    uint32_t id = 0, version = 0, blockSize = 0, crc = 0;
    if (ScanText(at(col), "%4x%8lx%8lx%4x", &id, &version, &blockSize, &crc) < 4) return count;
    FirmwareSection& f = s->sections[s->loadedCount++];
    f.id = static_cast<uint16_t>(id);
    f.version = version;
    f.blockSize = blockSize;
    f.crc = static_cast<uint16_t>(crc);
    count += 4;
  }
  return count;
}

#if defined(VARNEL_TEST_SEAMS)
const ModuleStatus& CurrentModuleStatus() { return State().status; }
#endif

#if defined(VARNEL_FAULT_HOOK)
// A negative count turns the hook off, like 0.
void FailRpNodeAllocation(int n) { State().failNodeAt = n < 0 ? 0 : n; }
#endif

int RunImageBuilder(ImageParams* params) {
  ImageState& st = State();
  ResetRun(params);
  st.Progress(st.examine ? "Examining Firmware Image.  Please wait ...\n"
                         : "Building Firmware Image.  Please wait ...\n");
  // Sections are printed only when at least one field of the token converted.
  if (ParseModuleStatus(params->statusToken, &st.status) != 0) PrintLoadedSections();
  // A negative memory size counts as none given.
  const uint32_t memoryK = params->memoryK > 0 ? static_cast<uint32_t>(params->memoryK) : 0;
  // The status's RAM size comes first, then memoryK in units of 128K (1024K gives 8 units), then
  // the default of 8.
  st.ramUnits = st.status.ramSize != 0 ? st.status.ramSize : memoryK != 0 ? memoryK >> 7 : kDefaultRamUnits;

  st.workDir = params->workDir != nullptr ? params->workDir : "";
  // Run performs BuildImage with ImageCleanup for the closing, and returns the stage's result
  // code.
  return st.Run(BuildImage, ImageCleanup);
}

}  // namespace varnel
