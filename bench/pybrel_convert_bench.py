"""Converting an API array to Python is linear: the cost of one element stays flat as the array grows."""

import PybrelTesting as bridge

SIZES = (1_000, 100_000)
# The large array outgrows the processor's caches, which costs a little per element; a conversion that
# were not linear would cost a hundred times as much per element at the large size.
LIMIT = 3.0


def per_element(count, objects):
    # The best of a few runs, so a stray pause of the machine does not count.
    return min(bridge.TimeToPython(count, objects) for _ in range(5)) / count


def main():
    for objects, label in ((False, "longs"), (True, "data objects")):
        small, large = (per_element(count, objects) for count in SIZES)
        print(f"FIGURE\tpybrel: array of {label} to Python, ns per element at {SIZES[1]:,}\t{large * 1e9:.1f}\tns\t")
        print(f"FIGURE\tpybrel: array of {label} to Python, cost per element {SIZES[1]:,} / {SIZES[0]:,}"
              f"\t{large / small:.2f}\tx\t{LIMIT}")


if __name__ == "__main__":
    main()
