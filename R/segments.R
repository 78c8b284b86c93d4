# The segments of a fit: runs of loci with one most probable state.

# Segments: runs of one most probable state, broken at every change of
# chromosome. Every column is computed per segment and checked to have one
# value per segment before the table is built.
make_segments <- function(fit) {
  state <- fit$state
  data <- fit$data
  states <- fit$states
  n <- length(state)
  if (!is.data.frame(data) || nrow(data) != n || n < 1L)
    stop(sprintf("the fit has %d most probable states for %d loci", n,
                 if (is.data.frame(data)) nrow(data) else 0L), call. = FALSE)
  if (!is.numeric(state) || anyNA(state) || any(state < 1 | state > nrow(states)))
    stop("the fit's most probable states are not states of its state table", call. = FALSE)
  chrom <- check_chrom_names(data$chrom, "the fit's 'chrom'")

  brk <- c(TRUE, state[-1L] != state[-n] | chrom[-1L] != chrom[-n])
  first <- which(brk)
  last <- c(first[-1L] - 1L, n)
  run <- rep.int(seq_along(first), last - first + 1L)
  s <- as.integer(state[first])
  nseg <- length(first)

  has_or <- !is.na(data$logOR)
  nhet <- tabulate(run[has_or], nseg)
  sum_abs <- rowsum(sqrt(data$logOR[has_or]), run[has_or], reorder = TRUE)
  mean_abs <- rep(NA_real_, nseg)
  mean_abs[as.integer(rownames(sum_abs))] <- sum_abs[, 1L] / nhet[as.integer(rownames(sum_abs))]
  nloci <- last - first + 1L
  mean_logR <- rowsum(as.double(data$logR), run, reorder = TRUE)[, 1L] / nloci

  p <- fit$parameters
  purity <- if ("purity" %in% names(p)) p[["purity"]] else NA_real_
  subclonal_prop <- if ("subclonal_prop" %in% names(p)) p[["subclonal_prop"]] else NA_real_
  clonal <- states$clonal[s]
  neutral <- clonal & states$cnA[s] == 1 & states$cnB[s] == 1
  ccf <- ifelse(clonal, 1, subclonal_prop)
  ccf[neutral] <- NA_real_

  # major and minor copy numbers: a subclonal state keeps its parent's
  # alleles (1+1>0+1 lost the A allele), so its A may be the smaller
  cn <- major_minor(states$cnA[s], states$cnB[s])
  cn_parent <- major_minor(states$cnA_parent[s], states$cnB_parent[s])
  cols <- list(chrom = chrom[first], start = as.double(data$pos[first]),
               end = as.double(data$pos[last]), nloci = nloci, nhet = nhet,
               cnA = cn$major, cnB = cn$minor, tcn = states$tcn[s],
               clonal = clonal, cellular_prevalence = purity * ccf,
               cancer_cell_fraction = ccf,
               cnA_parent = cn_parent$major, cnB_parent = cn_parent$minor,
               tcn_parent = states$tcn_parent[s],
               mean_logR = as.vector(mean_logR), mean_abs_log_odds = mean_abs,
               state = s, label = states$label[s], first = first, last = last)
  lens <- lengths(cols)
  if (any(lens != nseg))
    stop("INTERNAL: segment columns of unequal length: ",
         paste(names(cols)[lens != nseg], collapse = ", "), call. = FALSE)
  as.data.frame(cols, stringsAsFactors = FALSE)
}

# The larger and the smaller of two allele copy numbers, element by element
# (NA where either is NA).
major_minor <- function(a, b) list(major = pmax(a, b), minor = pmin(a, b))
