// The GL headers of the editor: the extension loader's first, since it replaces the system's.
#pragma once

#include <GL/glew.h>
#include <GL/glu.h>
