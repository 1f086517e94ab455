#include "commissioning_pdf.h"

namespace st {

// Placeholder until the PDF is drawn.
bool write_commissioning_pdf(const CommissioningReport&, const std::string& path, std::string& error) {
    error = path + ": PDF reports are not built yet";
    return false;
}

}  // namespace st
