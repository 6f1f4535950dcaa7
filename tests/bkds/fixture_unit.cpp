// The web server fixture of tests/web_api, compiled into this program too (each test folder is a
// program of its own).
#include "web_api/fixture.cpp"  // NOLINT(bugprone-suspicious-include)
