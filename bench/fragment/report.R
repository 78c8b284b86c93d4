# Table of every fit saved by run.R in build/fragment: the EM's own calls
# (raw; tavrin_fit refines by default, so a saved fit's are undone) and
# the calls of refine_fit() with the installed package, against the
# simulated truth.
#
#   Rscript bench/fragment/report.R
suppressMessages(library(Tavrin, lib.loc = Sys.getenv("TAVRIN_LIB", "build/lib")))
source("bench/fragment/simulate_reads.R")
source("bench/fragment/measure.R")
files <- sort(list.files("build/fragment", pattern = "[.]rds$", full.names = TRUE))
# the fit as the EM left it
em_only <- function(fit) {
  if (is.null(fit$refine)) return(fit)
  fit$state <- fit$refine$em_state
  fit$parameters <- fit$refine$em_parameters
  fit$refine <- NULL
  fit
}
rows <- list()
for (f in files) {
  x <- readRDS(f)
  id <- strsplit(sub("[.]rds$", "", basename(f)), "_")[[1]]
  head <- data.frame(scenario = id[1], seed = id[2], nloci = id[3], model = id[4])
  rows[[length(rows) + 1L]] <- cbind(head, measure(em_only(x$fit), x$data, "raw"))
  rows[[length(rows) + 1L]] <- cbind(head, measure(refine_fit(x$fit), x$data, "refined"))
}
tab <- do.call(rbind, rows)
cat(paste0("| ", paste(names(tab), collapse = " | "), " |\n"))
cat(paste0("|", paste(rep("---", ncol(tab)), collapse = "|"), "|\n"))
for (i in seq_len(nrow(tab)))
  cat(paste0("| ", paste(format(tab[i, ]), collapse = " | "), " |\n"))
