// The version, built into every program so that `strings` finds it in the
// ELF, the .exe and the .COM alike. Nothing reads it: "used" keeps it.
__attribute__((used)) static const char version[] =
	"linecount " LINECOUNT_VERSION;
