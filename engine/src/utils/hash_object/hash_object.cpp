#include "utils/hash_object/hash_object.h"

namespace drusk {

}  // namespace drusk
