#include "header/walk.h"
namespace kx {
Status read_header(PngImage &) { return record_error(ERR_READ, STATUS_READ_ERROR); }
}
