// The string stream tables that RtMidi's archive reaches directly, instantiated inside the plug-in
// itself (its version script keeps them local), so that the plug-in binds those references to its
// own copies rather than to libstdc++'s. Executables need none of this: they bind to libstdc++.
#include <sstream>

template class std::basic_ios<char>;
template class std::basic_streambuf<char>;
template class std::basic_stringbuf<char>;
template class std::basic_ostringstream<char>;
