/*
 * Gathers the program's start-up arguments into the global name-to-value map `options`. init_unix
 * takes them from argv, and init_win splits one text at white space. Both send every token through
 * enter, which splits, warns on repeats and logs, and both finish with init_common. init_common
 * prints the usage text and exits when a help flag was given. has_option and get_option only read
 * the map, so they find nothing until one of the init calls has run.
 */
#include "foundation/UTL_cmdline.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "shell/log.h"

// Holds no entries until init_unix or init_win is called.
UTL_cmdline cmdline;

// Printed with puts, which adds one more line feed after the last line.
const char kUsageText[] =
    "Usage: Velkaro [options...]\n"
    "\n"
    "Velkaro can take a number of command-line flags, in the form of --flag or\n"
    "--flag=value.  OpenGL options are available for all Velkaro-related\n"
    "applications; the frame-rate test is only for Velkaro itself.  Here is a listof current flags:\n"
    "\n"
    "--help\n"
    "-h\n"
    "Prints this message listing all command-line options, then quits.\n"
    "\n"
    "OPTIONS TO DISABLE HARDWARE ACCELERATION\n"
    "Normally Velkaro uses all available hardware capabilities to maximize framerate.\n"
    "These options force Velkaro not to use some aspects of hardware acceleration.\n"
    "This hurts framerate, but can sometimes allow you to work around driver bugs.\n"
    "--no_vbos\n"
    "This disables the use of vertex buffer objects, as defined by \n"
    "GL_ARB_vertex_buffer_object.  VBOs are used to accelerate all aspects of Velkaro\n"
    "drawing.\n"
    "--no_sprites\n"
    "This disables the use of point sprites, as defined by GL_ARB_point_sprite.\n"
    "Point sprites are used to accelerate light points, among other things.\n"
    "--no_pixel_counters\n"
    "This disables pixel counters, as defined by GL_ARB_occlusion_query.  Pixel\n"
    "counters are used to calculate light glare, among other things.\n"
    "--no_aniso_filtering\n"
    "This disables anisotropic filtering of textures, as defined by\n"
    "GL_EXT_texture_filter_anisotropic.  Anisotropic filtering is used to make\n"
    "distant surfaces look better.\n"
    "--no_hw_mipmap\n"
    "This disables hardware accelerated mipmap-creation, as defined by\n"
    "GL_SGIS_generate_mipmap.  Velkaro will still use mipmapping, but it will\n"
    "create the mipmap images on the CPU instead of the GPU.\n"
    "--no_fshaders\n"
    "Disable the use of fragment shaders, even on hardware that reports having them.\n"
    "--no_vshaders\n"
    "Disable the use of vertex shaders, even on hardware that reports having them.\n"
    "\n"
    "OPTIONS TO ENABLE INCOMPATIBLE HARDWARE ACCELERATION\n"
    "Velkaro will in a few cases intentionally disable hardware acceleration\n"
    "to work around known driver compatibility bugs.  You can force Velkaro\n"
    "to use the feature anyway (if the card supports it) with these options,\n"
    "but they may cause the program to crash.\n"
    "--use_vbos\n"
    "Forces the use of VBOs, even on drivers where we at one point found\n"
    "them to be unstable.\n"
    "--use_sprites\n"
    "Forces the use of point sprites, even on drivers where they cause bugs.\n"
    "--use_fshaders\n"
    "Force the use of fragment shaders, even if they would not normally be used.\n"
    "--use_vshaders\n"
    "Force the use of vertex shaders, even if they would not be used.\n"
    "--ati_always_fast_lights\n"
    "On some ATI hardware, Velkaro only partly accelerates lights to avoid\n"
    "texturing artifacts.  This overrides Velkaro and accelerates all lights.\n"
    "--force_run\n"
    "Velkaro will not run on a machine that does not appear to have some\n"
    "minimum requirements, like at least two texture units.  This will allow\n"
    "Velkaro to run no matter what the hardware looks like.  Please note that\n"
    "most of the time if Velkaro out-right refuses to run, it will probably\n"
    "crash later if --force_run is used.\n"
    "\n"
    "FRAMERATE TEST\n"
    "--fps_test=n\n"
    "This runs Velkaro in frame-rate test mode.  The number indicates a framerate\n"
    "test number, which is 3 digits indicating a combination of camera angle,\n"
    "world complexity, and effects settings.  Velkaro will run for 90 seconds\n"
    "and quit, outputting 3 framerates to the Log.txt file for panel view,\n"
    "no-panel view, and paused no-panel view.  This can be used to get repeatable\n"
    "performance measurements without changing preferences.  (The preferences\n"
    "file is ignored when the framerate test is in effect.)\n"
    "--require_fps=n\n"
    "When used after --fps_test this puts Velkaro into a pass-fail mode.  The\n"
    "program will run only one 30 second test with the motion paused.  The\n"
    "program will then exit with 0 if the measured fps is higher than N or 1\n"
    "if the fps is lower.  This can be used to create a shell script that will\n"
    "automatically detect whether Velkaro performance is as expected.\n";

// "--fps_test=123" gives name "--fps_test" and value "123"; "a=b=c" gives "a" and "b=c";
// "--no_vbos" and "--no_vbos=" both give an empty value and cannot be told apart.
void UTL_cmdline::enter(const std::string& arg) {
  const size_t eq = arg.find('=');
  const std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
  // The value in the warning is the new one, which replaces the old one below.
  if (options.count(name))
    xer << "WARNING: command line option " << name << "=" << value << "included twice.\n";
  options[name] = value;
  // The log gets lines such as "     '--fps_test'='123'" or "     '--no_vbos'".
  xer << "     '" << name;
  if (!value.empty()) xer << "'='" << value;
  xer << "'\n";
}

void UTL_cmdline::init_unix(int argc, const char* const* argv) {
  // argv[0], the program name, is skipped; a null entry becomes an entry with an empty name.
  for (int i = 1; i < argc && argv; ++i) enter(argv[i] ? argv[i] : "");
  init_common();
}

void UTL_cmdline::init_win(const char* text) {
  // A null text is treated as empty: no entries are made, but the help check still runs.
  const char* p = text ? text : "";
  for (;;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Quotes are not treated specially, so a quoted value that holds a space becomes two tokens.
    if (!*p) break;
    const char* q = p;
    while (*q && !std::isspace(static_cast<unsigned char>(*q))) ++q;
    // A token without a name (it begins with '=') is dropped unlogged.
    if (*p != '=') enter(std::string(p, q));
    // The scan goes on from the white space that ended this token.
    p = q;
  }
  init_common();
}

void UTL_cmdline::init_common() {
  // Matches the name only, so "--help=x" also prints the usage text.
  if (has_option("-h") || has_option("--help")) {
    // Flushed so that the log gets the entries echoed so far before the program exits.
    xer.flush();
    std::puts(kUsageText);
    std::exit(0);
  }
}

bool UTL_cmdline::has_option(const char* name) const { return options.count(name) != 0; }

// Returns a copy. A missing entry and an entry with an empty value both give ""; has_option tells
// the two apart.
std::string UTL_cmdline::get_option(const char* name) const {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}
