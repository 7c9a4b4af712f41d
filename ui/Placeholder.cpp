// Placeholder until the desktop window lands.
namespace ostra_ui_placeholder { int unused; }
