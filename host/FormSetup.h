// What every run mode (desktop, headless, service) does to a new main form
// before its SetAppMode: the parts the platform-neutral form does not make
// by itself.
#pragma once

namespace qv {

class TQuilvaneForm;

void ConfigureForm(TQuilvaneForm& form);

}  // namespace qv
