// The real shell with a probe page in place of the product's page. The probe page is served from the
// application's own scheme, so it is "our page" to the bridge; it tries to reach the bridge from foreign
// frames and windows. The loopback port the foreign pages live on comes from KESTRO_PROBE_PORT.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/probe_shell.hpp"

int main() {
  const char* port = std::getenv("KESTRO_PROBE_PORT");
  if (port == nullptr || *port == '\0') {
    std::fprintf(stderr, "KESTRO_PROBE_PORT names the loopback port of the foreign pages\n");
    return 2;
  }
  return kestro::probe::run_probe_shell(KESTRO_PROBE_PAGE_DIR,
                                        [port](kestro::desktop::Context& context, kestro::desktop::AppBuilder&) {
                                          for (auto& window : context.windows)
                                            window.url = "index.html?port=" + std::string(port);
                                        });
}
