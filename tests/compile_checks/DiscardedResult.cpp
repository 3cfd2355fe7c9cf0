// Compiled by the build checks only, never linked: with DISCARD_RESULT the
// result of a request is dropped, which must fail the build.
#include "draxelnetutils/http/HttpClientResult.h"

draxel::http::HttpClientResult::Result perform();

int main() {
#ifdef DISCARD_RESULT
    perform();
    return 0;
#else
    return perform() == draxel::http::HttpClientResult::SUCCESS ? 0 : 1;
#endif
}
