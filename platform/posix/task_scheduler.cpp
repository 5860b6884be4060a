/*
 * Runs an external scheduler program and turns its raw output into UTF-8 text, and writes
 * definition bytes into a private temporary file. Text conversion goes through code points:
 * utf8_code_points decodes and repairs, append_utf8 encodes again. A TaskDefinitionFile owns its
 * folder and file, so the value has to stay alive until whoever was given its path has finished
 * reading.
 */
#include "platform/task_scheduler.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdint>

#include "platform/private_file.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

// Checks nothing itself: c has to be at most U+10FFFF and no surrogate, and the callers put U+FFFD
// in place of anything else. U+00E9 gives C3 A9, since 0xE9 >> 6 is 3 and its low six bits are
// 0x29.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr char32_t replacement = 0xFFFD;

// Decodes UTF-8 into code points, one U+FFFD per maximal invalid subpart.
std::vector<char32_t> utf8_code_points(std::string_view s) {
  std::vector<char32_t> cps;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      cps.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; they reach the
    // last branch together with stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      // Four lead bytes narrow the range of the second byte: E0 and F0 would otherwise admit
      // overlong forms, ED surrogates, and F4 values above U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      cps.push_back(replacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= s.size()) {
        ok = false;
        break;
      }
      unsigned char c = byte(j);
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    cps.push_back(ok ? cp : replacement);
    // After a failure j stands on the byte that broke the sequence, so that byte is decoded
    // afresh: E2 82 41 gives one U+FFFD and then 'A'.
    i = j;
  }
  return cps;
}

}  // namespace

std::string decode_command_output(std::string_view bytes) {
  std::size_t zeros = 0;
  // In UTF-16LE the odd offsets hold the high bytes, which are zero for characters below U+0100;
  // UTF-8 text has a zero byte only for U+0000.
  for (std::size_t i = 1, looked = 0; i < bytes.size() && looked < 64; i += 2, ++looked) {
    if (bytes[i] == '\0') ++zeros;
  }
  std::string out;
  if (bytes.size() >= 4 && zeros >= 8) {
    std::size_t start = 0;
    if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) start = 2;
    std::vector<char16_t> units;
    // A last byte without a partner is dropped.
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      char16_t u = units[i];
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate without its partner
      // becomes U+FFFD, and the unit after it is still read on its own.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        append_utf8(out, replacement);
      } else {
        append_utf8(out, u);
      }
    }
    return out;
  }
  return valid_utf8(bytes);
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  for (char32_t c : utf8_code_points(text)) append_utf8(out, c);
  return out;
}

std::string encode_utf16le_with_bom(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  // Writes the low byte first by shifting, so the result is little-endian on every host.
  auto put = [&](char16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (char32_t c : utf8_code_points(utf8)) {
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  return out;
}

Result<CommandOutput> run_scheduler_program(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) {
  auto run = run_captured(program, args);
  if (!run) return fail("Planificateur de tâches indisponible : " + run.error());
  CommandOutput out;
  out.success = run->exit_code == 0;
  // Each stream is decoded by itself, because the encoding is detected from the start of the bytes
  // and an odd length in one would shift the byte pairs of the other.
  out.text = decode_command_output(run->out) + decode_command_output(run->err);
  return out;
}

Result<TaskDefinitionFile> TaskDefinitionFile::write(const std::filesystem::path& temp_root,
                                                     const std::string& file_name, std::string_view bytes) {
  // mkdtemp makes the folder 0700 with a name nobody can predict, so the file inside cannot be
  // planted, linked or read by another user between its creation and the scheduler reading it.
  std::string pattern = (temp_root / "nimbowallet-task-XXXXXX").string();
  // mkdtemp replaces the X's inside the string's own buffer, so pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error_text(errno));
  // Takes ownership before the file exists, so each error return below also removes the folder.
  TaskDefinitionFile file(pattern, std::filesystem::path(pattern) / file_name);
  auto out = create_new_file(file.path_, FileAccess::owner_only);
  if (!out) return fail(out.error());
  if (auto w = out->write_all(bytes); !w) return fail(w.error());
  // Closed explicitly because an error on closing would be lost in the destructor.
  if (auto c = out->close(); !c) return fail(c.error());
  return file;
}

TaskDefinitionFile::TaskDefinitionFile(TaskDefinitionFile&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)) {
  // A moved-from path has no guaranteed content; clearing both keeps the source's destructor from
  // deleting what the new owner holds.
  other.folder_.clear();
  other.path_.clear();
}

TaskDefinitionFile::~TaskDefinitionFile() {
  std::error_code ec;
  // The file goes first, since remove deletes a folder only when it is empty. Errors land in ec
  // and are ignored, so nothing is thrown from the destructor.
  if (!path_.empty()) std::filesystem::remove(path_, ec);
  if (!folder_.empty()) std::filesystem::remove(folder_, ec);
}

}  // namespace platform
