"""The aims of the current work, each a bound on a ratio or a peak."""

AIM_COLD_HEADERS = 0.5
AIM_COLD_TREE = 0.5
AIM_TREE = 0.5
# A small tree from a list against its names on the command line.
AIM_SMALL_TREE = 1.03
# Against the baseline, the last release, warm and cold.
AIM_BASELINE = 1.02
AIM_PEAK_MIB = 64
AIM_STOPS = 1.1
# A walk, linecount @TREE, against rg walking the tree, warm and cold.
AIM_WALK_RG = 0.35
AIM_WALK_RG_COLD = 0.5
# A walk against the baseline from find's list: faster, below this; and
# on one thread each, and a small tree against its names given, no
# slower, at most this.
AIM_WALK_BASELINE = 1
AIM_WALK_SAME = 1
