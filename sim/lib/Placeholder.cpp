// Placeholder until the sample-image builder lands.
namespace ostra_sim_placeholder { int unused; }
