// Boost.JSON's library, compiled from its own sources: the Windows build has no
// prebuilt one.
#include <boost/json/src.hpp>
