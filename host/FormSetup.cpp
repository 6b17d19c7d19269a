#include "host/FormSetup.h"

#include "ui/QuilvaneForm.h"

namespace qv {

void ConfigureForm(TQuilvaneForm& form) {
    // The query server's factory belongs here once the UDP server exists;
    // until then each Start runs the tracker and the watchdog only.
    (void)form;
}

}  // namespace qv
