// kestro-embed: build-time embedding of files into C++ sources.
//
//   kestro-embed page <dist dir> <out.cpp> <function>
//     The page's build must be exactly index.html, assets/index-<tag>.js and assets/index-<tag>.css, and the
//     document must name both assets. Each file is stored as one brotli stream (quality 11, 22-bit window);
//     the generated function returns the table's data with the decoded sizes and the script's hash.
//   kestro-embed blob <file> <out.cpp> <function> [<expected size>]
//     The file's bytes as they are, returned as a std::span<const std::uint8_t>.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Thrown for the failures this tool detects itself. It does not derive from std::exception, so
// main needs a separate catch for it.
struct Failure {
  std::string message;
};

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string()};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes to a sibling ".tmp" file and renames it over the target, so a failure while writing
// leaves any earlier output in place. The inner scope closes the stream before the rename.
void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure{"cannot write " + temporary.string()};
    out << text;
    if (!out) throw Failure{"cannot write " + temporary.string()};
  }
  fs::rename(temporary, path);
}

// `size` goes in as the buffer's capacity and comes back as the number of bytes written; the final
// resize cuts the buffer to that length.
Bytes compress(const Bytes& input) {
  Bytes output(BrotliEncoderMaxCompressedSize(input.size()) + 64);
  std::size_t size = output.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, input.size(), input.data(), &size, output.data())) {
    throw Failure{"brotli compression failed"};
  }
  output.resize(size);
  return output;
}

// Decodes a stream that should yield `expected` bytes. The extra byte keeps the buffer non-empty
// for an empty file and lets a result one byte too long show up as a different size; anything
// longer does not fit and throws.
Bytes decompress(const Bytes& input, std::size_t expected) {
  Bytes output(expected + 1);
  std::size_t size = output.size();
  if (BrotliDecoderDecompress(input.size(), input.data(), &size, output.data()) != BROTLI_DECODER_RESULT_SUCCESS) {
    throw Failure{"brotli stream does not decode"};
  }
  output.resize(size);
  return output;
}

// Turns each three bytes into four characters of six bits and pads a short last group with '='. A
// 32-byte digest gives ten full groups (40 characters), then two bytes that become three
// characters and one '=', 44 in all.
std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk = (static_cast<std::uint32_t>(data[i]) << 16) |
                                (i + 1 < size ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                (i + 2 < size ? static_cast<std::uint32_t>(data[i + 2]) : 0);
    out.push_back(kAlphabet[(chunk >> 18) & 63]);
    out.push_back(kAlphabet[(chunk >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[chunk & 63] : '=');
  }
  return out;
}

// Formats the digest as a Content-Security-Policy hash source, whose syntax includes the single
// quotes. The input must be the decoded script, since the brotli bytes would hash differently.
std::string script_hash(const Bytes& script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Failure{"SHA-256 failed"};
  }
  return "'sha256-" + base64(digest, length) + "'";
}

// Emits the bytes as decimal numbers, 24 to a line. The cast to unsigned matters: a std::uint8_t
// would be streamed as a character.
std::string byte_array(const std::string& name, const Bytes& bytes) {
  std::ostringstream out;
  out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  // C++ has no zero-length arrays, so empty input gets one filler element. The array's length is
  // then 1 and not the size of the data, which is why embed_blob writes the size out separately.
  if (bytes.empty()) out << " 0";
  out << "\n};\n";
  return out.str();
}

// Escapes only quotes and backslashes, which is enough for the asset paths and the hash passed
// here; text with line breaks would not give a valid literal.
std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// "index-<tag>.<ext>" with a non-empty tag of the build's hash alphabet.
bool is_tagged_name(const std::string& name, const std::string& ext) {
  const std::string prefix = "index-";
  const std::string suffix = "." + ext;
  // The length test rejects an empty tag and keeps the subtraction below from wrapping. For "js"
  // the prefix and suffix take 6 + 3 characters, so "index-.js" (9) fails and "index-a.js" (10)
  // passes.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const auto tag = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Works in three stages: check the build's file list, compress and verify each file while
// collecting source fragments, then assemble the output. The output is written last, so a failed
// check leaves it untouched.
int embed_page(const fs::path& dist, const fs::path& out, const std::string& function) {
  if (!fs::is_directory(dist)) throw Failure{"the page build left no directory " + dist.string()};
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_directory()) continue;
    // generic_string gives forward slashes on every platform, which the "assets/" tests and the
    // generated paths rely on.
    files.push_back(fs::relative(entry.path(), dist).generic_string());
  }
  // Directory iteration has no defined order; sorting makes the choice of script and style, and
  // the listing in the error, repeatable.
  std::sort(files.begin(), files.end());
  std::optional<std::string> script;
  std::optional<std::string> style;
  bool document = false;
  std::string unexpected;
  for (const auto& file : files) {
    if (file == "index.html") {
      // 7 is the length of "assets/", so a further slash means a subfolder and the file is
      // refused. Once a script is set, a second one falls through to `unexpected`; the style
      // branch works the same way.
      document = true;
    } else if (file.starts_with("assets/") && file.find('/', 7) == std::string::npos &&
               is_tagged_name(file.substr(7), "js") && !script) {
      script = file;
    } else if (file.starts_with("assets/") && file.find('/', 7) == std::string::npos &&
               is_tagged_name(file.substr(7), "css") && !style) {
      style = file;
    } else {
      unexpected += " " + file;
    }
  }
  if (files.size() != 3 || !document || !script || !style || !unexpected.empty()) {
    std::string listing;
    for (const auto& file : files) listing += "\n  " + file;
    throw Failure{"the page build must produce exactly index.html, assets/index-<tag>.js and assets/index-<tag>.css; " +
                  dist.string() + " holds " + std::to_string(files.size()) + " file(s):" + listing};
  }

  // The positions matter below: index 0 is searched for the asset names and index 1 is hashed.
  // They also number the arrays kStored0 to kStored2.
  const std::vector<std::string> order = {"index.html", *script, *style};
  std::ostringstream arrays;
  std::ostringstream entries;
  std::string hash;
  std::size_t stored_total = 0;
  std::size_t decoded_total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Bytes decoded = read_file(dist / order[i]);
    if (i == 0) {
      const std::string text(decoded.begin(), decoded.end());
      for (const auto* asset : {&*script, &*style}) {
        // The path must appear in double quotes and start at the root, as in "/assets/index-a.js";
        // a relative or single-quoted reference is refused.
        if (text.find("\"/" + *asset + "\"") == std::string::npos) {
          throw Failure{"index.html does not name /" + *asset};
        }
      }
    }
    const Bytes stored = compress(decoded);
    // Decoding each stream again stops the build if the stored form would not reproduce the file
    // exactly.
    if (decompress(stored, decoded.size()) != decoded) throw Failure{"brotli round trip differs for " + order[i]};
    if (i == 1) hash = script_hash(decoded);
    const std::string name = "kStored" + std::to_string(i);
    arrays << byte_array(name, stored);
    // The span takes its length from the stored array, while the number after it is the decoded
    // size.
    entries << "    {" << cpp_string("/" + order[i]) << ", std::span<const std::uint8_t>(" << name << "), "
            << decoded.size() << "},\n";
    stored_total += stored.size();
    decoded_total += decoded.size();
    std::printf("kestro-embed: /%s %zu bytes, stored %zu\n", order[i].c_str(), decoded.size(), stored.size());
  }
  std::printf("kestro-embed: page %zu bytes, stored %zu\n", decoded_total, stored_total);

  std::ostringstream cpp;
  // The arrays come before kEntries because its spans refer to them. The initializer of kData is
  // positional: entries, script path, style path, script hash. That order must match the members
  // of EmbeddedAssetData.
  cpp << "// Generated by kestro-embed from the page build; not to be edited.\n"
      << "#include \"app/context/embedded_assets.hpp\"\n\n"
      << "namespace kestro::app {\nnamespace {\n\n"
      << arrays.str() << "\nconstexpr EmbeddedAsset kEntries[] = {\n"
      << entries.str() << "};\n\n}  // namespace\n\n"
      << "const EmbeddedAssetData& " << function << "() {\n"
      << "  static constexpr EmbeddedAssetData kData{kEntries, " << cpp_string("/" + *script) << ", "
      << cpp_string("/" + *style) << ", " << cpp_string(hash) << "};\n"
      << "  return kData;\n}\n\n}  // namespace kestro::app\n";
  write_file(out, cpp.str());
  return 0;
}

int embed_blob(const fs::path& file, const fs::path& out, const std::string& function,
               std::optional<std::size_t> expected) {
  const Bytes bytes = read_file(file);
  // Checked before anything is written, so a file of the wrong size produces no source.
  if (expected && bytes.size() != *expected) {
    throw Failure{file.string() + " holds " + std::to_string(bytes.size()) + " bytes, expected " +
                  std::to_string(*expected)};
  }
  std::ostringstream cpp;
  cpp << "// Generated by kestro-embed from " << file.filename().string() << "; not to be edited.\n"
      << "#include <cstdint>\n#include <span>\n\n"
      << "namespace kestro::app {\nnamespace {\n\n"
      << byte_array("kBytes", bytes) << "\n}  // namespace\n\n"
      << "std::span<const std::uint8_t> " << function << "() { return std::span<const std::uint8_t>(kBytes, "
      << bytes.size() << "); }\n\n}  // namespace kestro::app\n";
  write_file(out, cpp.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "page") return embed_page(args[1], args[2], args[3]);
    if ((args.size() == 4 || args.size() == 5) && args[0] == "blob") {
      std::optional<std::size_t> expected;
      // stoull throws on text that is not a number or is out of range; the std::exception handler
      // below turns that into exit code 1.
      if (args.size() == 5) expected = std::stoull(args[4]);
      return embed_blob(args[1], args[2], args[3], expected);
    }
    std::fprintf(stderr,
                 "usage: kestro-embed page <dist dir> <out.cpp> <function>\n"
                 "       kestro-embed blob <file> <out.cpp> <function> [<expected size>]\n");
    // Wrong usage exits with 2, a failed run with 1 and success with 0.
    return 2;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "kestro-embed: %s\n", failure.message.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestro-embed: %s\n", error.what());
  }
  return 1;
}
