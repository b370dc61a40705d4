/*
 * Builds the list of strings to mask for one configuration. The API key and the credentials found
 * in the base address go through add_spellings into one shared list, which is sorted and stripped
 * of duplicates at the end.
 */
#include "models/credential_secrets.hpp"

#include <algorithm>
#include <string_view>

#include "platform/text/trim.hpp"
#include "platform/url/url.hpp"

namespace kestro::core {
namespace {

// A value as it may appear in a text: as written, and in its other spellings.
void add_spellings(std::vector<std::string>& out, std::string_view value) {
  // An empty string would match at every position of a text, so it must not enter the list.
  if (value.empty()) return;
  out.emplace_back(value);
  out.push_back(url::percent_decode(value));
  // The two encodings differ on a space: "a b" gives "a+b" here and "a%20b" from the component
  // form.
  out.push_back(url::form_encode(value));
  out.push_back(url::component_encode(value));
}

void add_base_url_credentials(std::vector<std::string>& out, std::string_view base_url) {
  auto parsed = url::parse(text::trim(base_url));
  // An address that does not parse adds nothing, which leaves only the API key's spellings.
  if (!parsed) return;
  add_spellings(out, parsed->username());
  add_spellings(out, parsed->password());
  if (!parsed->query()) return;
  std::string_view query = *parsed->query();
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // Splits at the first '=' only, so "t=a=b" yields "a=b"; a pair without '=' has no value to
    // add.
    if (const std::size_t equals = pair.find('='); equals != std::string_view::npos) {
      add_spellings(out, pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  // The loop above took the values as written; this pass adds them form-decoded, so "t=a+b" also
  // yields "a b".
  for (const auto& [name, value] : url::form_parse(*parsed->query())) add_spellings(out, value);
}

}  // namespace

std::vector<std::string> model_config_secrets(const ModelConfig& config) {
  std::vector<std::string> secrets;
  add_spellings(secrets, config.api_key);
  add_base_url_credentials(secrets, config.base_url);
  std::sort(secrets.begin(), secrets.end());
  // unique drops only neighbouring equals, hence the sort first. Duplicates are common: a key of
  // plain letters and digits has four identical spellings.
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

}  // namespace kestro::core
