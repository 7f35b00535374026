-- A script of the chained archive: data as a table.
return {name = "round", value = 42}
