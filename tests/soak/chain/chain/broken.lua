-- A script of the chained archive that fails when it runs.
error("SOAK-DELIBERATE error in a chained script")
