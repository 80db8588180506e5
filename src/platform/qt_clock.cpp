// placeholder so the adapter library has a source until the adapters arrive
namespace tw {}
