// radiopage.cgi: run by the web server once per request of the picker page.
#include "radiopage.h"

#include <cstdlib>

int main()
{
    radiopage::init_shmem();
    radiopage::serve_page(stdout, std::getenv("QUERY_STRING"), radiopage::msg, radiopage::kWaitLimitSeconds);
    return 0;
}
