#include "host/FormSetup.h"

#include "udp/SvrUdpThread.h"
#include "ui/QuilvaneForm.h"

namespace qv {

void ConfigureForm(TQuilvaneForm& form) {
    // Each monitoring start makes its own query server on the query port.
    form.SetServerFactory([](TQuilvaneForm& f) -> TThread* { return TThread::Create<TSvrUdpThread>(f, QRY_PORT, ""); });
}

}  // namespace qv
