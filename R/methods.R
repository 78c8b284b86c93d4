#' Print, summarise and plot a Tavrin fit
#'
#' \code{print} shows the fitted parameters and how the fit went: whether
#' the chosen solution is flagged degenerate and why (with the advice to
#' centre the logR when its median lies far from 0), the solutions found,
#' and how many starts or candidates failed and with which errors;
#' \code{summary} adds the solutions, what was done to the
#' input loci, the share of loci in each state and the number of segments.
#'
#' Beside the columns that \code{\link{tavrin_fit}} describes, the table of
#' solutions has \code{loglike_all}, the log-likelihood on all loci, by
#' which the rows after the chosen one are ranked: \code{loglike}, the EM's,
#' for a solution fitted on all loci; for one fitted on the thinned loci
#' only, one forward pass of the library on all loci at its parameters and
#' the starting transitions, a lower bound of what its EM on all loci would
#' reach (given to the three best such alternatives and to those within 200
#' of the best solution); \code{fitted_on}, the loci the solution's
#' parameters were fitted on (\code{"all loci"} or \code{"thinned loci"});
#' \code{edge}, the end of the
#' search grid the solution lies at, within one grid step (\code{""} when
#' none); and \code{related}, the rows it is related to by a whole-genome
#' doubling, purity p / (2 - p) and tumour ploidy 2q for (p, q), or by one
#' more copy of each allele, p / (1 - p) and q + 2 (the same levels of
#' every state, so the data cannot tell them apart by their levels).
#' \code{print} and \code{summary} warn when a degenerate solution was
#' chosen over a non-degenerate one and when the chosen solution lies at an
#' end of the search grid, and say when the grid was widened (see
#' \code{\link{tavrin_control}}); the plots say the same in their subtitle.
#'
#' \code{plot} draws in base graphics on the current device.
#' \code{what = "genome"} (the default) draws panels along the genome: the
#' logR with the expected logR of each segment's state; the allele imbalance
#' (the absolute log odds, \code{sqrt(logOR)}) with the state's expected
#' value, left out when the fit has no allelic data; the integer copy numbers
#' of the segments (total in black, minor allele in blue, subclonal
#' segments shaded orange); and the posterior probability that a locus is in a
#' subclonal state (left out when the fit found the subclonal states
#' indistinguishable from their parents). Genome-wide, the x axis is by
#' default the genomic position (\code{xaxis = "position"}): each chromosome
#' takes the span from its first to its last locus, or with \code{build}
#' its length in that reference (GRCh37 or GRCh38; chromosomes 1-22, X and
#' Y, other contigs keep their span), so that segments show their real
#' lengths; \code{xaxis = "index"} spaces the loci evenly instead, which
#' gives dense regions more room. The chromosomes are labelled by their
#' names without a \code{chr} prefix. With \code{chrom} one chromosome is
#' drawn against its genomic position in Mb. Values beyond the logR or
#' allele-imbalance axis (at most a few per thousand, the axis being set by
#' the bulk of the data) are drawn at its edge as black triangles pointing
#' up or down.
#' \code{what = "solutions"} draws the landscape of the search over purity and
#' tumour ploidy (\code{fit$search}; colour = score relative to the best grid
#' point, brighter is better) with the solutions (\code{fit$solutions}) marked
#' by their rank, the best as a red diamond, degenerate ones as grey squares;
#' a solution far outside the grid is marked by a triangle at the edge. All
#' solutions are marked and the first six listed below the plot.
#'
#' When no locus is called subclonal, \code{print} says beside the subclonal
#' proportion that it is the model's fitted value, which no segment carries.
#'
#' @param x,object a \code{tavrin_fit} from \code{\link{tavrin_fit}} (or, for
#'   \code{print.summary.tavrin_fit}, its summary).
#' @param what the picture: \code{"genome"} or \code{"solutions"}.
#' @param chrom the name of one chromosome to draw (\code{"2"} also finds
#'   \code{"chr2"}); \code{NULL} draws the whole genome.
#' @param main title of the plot; by default the sample's name, if any.
#' @param xaxis the genome-wide x axis: \code{"position"} (genomic
#'   position) or \code{"index"} (loci evenly spaced).
#' @param build \code{NULL}, or \code{"GRCh37"} or \code{"GRCh38"}: the
#'   reference whose chromosome lengths the position axis takes (a locus
#'   beyond its chromosome's length is an error).
#' @param ... ignored.
#' @return \code{print} and \code{plot} return \code{x} invisibly;
#'   \code{summary} returns an object of class \code{summary.tavrin_fit}: a
#'   list with \code{parameters}, \code{loglike}, \code{converged},
#'   \code{iterations}, \code{maxiter}, \code{solutions}, \code{starts},
#'   \code{observations}, \code{subclonal_distinct}, \code{occupancy} (a data
#'   frame of the share of loci whose most probable state is each state),
#'   \code{nsegments} and \code{nloci}.
#' @examples
#' states <- tavrin_states(2, list(c(1, 0)))
#' sim <- tavrin_simulate(400, states, seed = 1)
#' fit <- tavrin_fit(sim$logR, sim$logOR, states, chrom = sim$chrom, pos = sim$pos,
#'                   starts = data.frame(purity = 0.6, ploidy = 2.5),
#'                   control = tavrin_control(maxiter = 10))
#' summary(fit)
#' plot(fit)
#' plot(fit, chrom = "2")
#' plot(fit, xaxis = "index")
#' @name tavrin_fit-methods
NULL

#' @rdname tavrin_fit-methods
#' @export
print.tavrin_fit <- function(x, ...) {
  nclonal <- attr(x$states, "nclonal")
  cat(sprintf("Tavrin fit%s: %d loci, %d states (%d clonal, %d subclonal each)\n",
              sample_text(x$sample), nrow(x$data), nrow(x$states), nclonal,
              attr(x$states, "nsub")))
  print_parameters(x$parameters, x$subclonal_distinct)
  cat(sprintf("log-likelihood %.8g, %s\n", x$loglike, convergence_text(x)))
  sol <- x$solutions
  if (sol$degenerate[1L]) {
    cat("the chosen solution is flagged:", sol$reason[1L], "\n")
    advice <- offset_advice(x$data$logR)
    if (length(advice)) cat(advice, "\n")
  }
  for (line in solution_flag_lines(sol, x$search)) cat(line, "\n")
  nseg <- nrow(x$segments)
  failed <- sol$status == "failed"
  # a candidate dropped on all loci has a log-likelihood there, but short
  # of its optimum: it is counted apart from the solutions found
  stopped <- !is.na(sol$loglike) & sol$status %in% "dropped"
  nfit <- sum(!is.na(sol$loglike) & !stopped)
  nthin <- sum(is.na(sol$loglike) & !failed)
  this <- if (NROW(x$reduced) || isTRUE(x$count_check$replaced)) "this is the chosen one"
          else "this is the best"
  more <- if (any(stopped)) sprintf(", %d more dropped behind it on all loci",
                                    sum(stopped)) else ""
  if (nthin == 0L)
    cat(sprintf("%d solution%s found (%s)%s; %d segments\n", nfit,
                if (nfit == 1L) "" else "s", this, more, nseg))
  else
    cat(sprintf("%d solution%s found on all loci (%s)%s, %d more without a fit on all loci; %d segments\n",
                nfit, if (nfit == 1L) "" else "s", this, more, nthin, nseg))
  if (any(failed)) {
    why <- paste(unique(sol$error[failed]), collapse = "; ")
    # without the search every row is one of the starts given
    if (nrow(x$search)) cat(sprintf("%d candidate%s failed: %s\n", sum(failed),
                                    if (sum(failed) == 1L) "" else "s", why))
    else cat(sprintf("%d of %d starts failed: %s\n", sum(failed), nrow(x$starts), why))
  }
  for (k in seq_len(NROW(x$reduced))) {
    rd <- x$reduced[k, ]
    cat(sprintf("chosen over purity %.3f, tumour ploidy %.2f (log-likelihood %.8g): %s explain%s the same data at %.1f%% of the loci\n",
                rd$purity, rd$ploidy, rd$loglike, rd$how,
                if (rd$how == "half the copies") "" else "s", 100 * (1 - rd$share)))
  }
  cc <- x$count_check
  if (isTRUE(cc$replaced))
    cat(sprintf(paste("chosen over purity %.3f, tumour ploidy %.2f, the model's best (its logOR has one",
                      "noise variance for every SNP): the allele counts' log-likelihood is %.1f higher here\n"),
                cc$chosen[["purity"]], cc$chosen[["ploidy"]],
                cc$alternative_score - cc$chosen_score))
  rf <- x$refine
  if (!is.null(rf)) {
    cat(sprintf("calls refined: %d segments from the EM's %d, %d loci (%.1f%%) relabelled\n",
                rf$nsegments, rf$nsegments_before, rf$changed, 100 * rf$changed / nrow(x$data)))
    if (isTRUE(rf$parameters_from_calls))
      cat(sprintf(paste("purity and ploidy are the clonal calls' (the EM's %.3f / %.2f rested",
                        "on subclonal states that the data do not need)\n"),
                  rf$em_parameters[["purity"]], rf$em_parameters[["ploidy"]]))
    else if (abs(rf$em_parameters[["ploidy"]] - x$parameters[["ploidy"]]) >= 0.05)
      cat(sprintf(paste("tumour ploidy %.4g is the mean copy number under the calls; the EM's, from",
                        "the average copy number %.4g that logR 0 stands for, is %.4g\n"),
                  x$parameters[["ploidy"]], rf$em_parameters[["avg_copy_number"]],
                  rf$em_parameters[["ploidy"]]))
  }
  if (!x$subclonal_distinct) cat("note:", subclonal_note(x), "\n")
  invisible(x)
}

# What the print and the summary say of the choice beyond its own flags:
# a degenerate solution chosen over a non-degenerate one, a chosen solution
# at an end of the search grid, and a grid widened beyond its ends.
solution_flag_lines <- function(sol, search) {
  lines <- character()
  other <- which(!sol$degenerate & !is.na(sol$purity) & !sol$status %in% "failed")
  other <- other[other > 1L]
  if (sol$degenerate[1L] && length(other)) {
    k <- other[1L]
    ll <- if (is.na(sol$loglike_all[k])) "" else
      sprintf(", log-likelihood on all loci %s%.8g", if (sol$fitted_on[k] == "all loci") ""
              else "at least ", sol$loglike_all[k])
    lines <- c(lines, sprintf(
      "warning: the chosen solution is degenerate and was chosen over solution %d (purity %.3f, tumour ploidy %.3f, fitted on %s%s), which is not: compare them in fit$solutions",
      k, sol$purity[k], sol$ploidy[k],
      if (sol$fitted_on[k] == "all loci") "all loci" else paste("the", sol$fitted_on[k]), ll))
  }
  if (nzchar(sol$edge[1L]))
    lines <- c(lines, paste("warning: the chosen solution lies at an end of the search:",
                            sol$edge[1L]))
  widened <- attr(search, "widened")
  if (length(widened)) lines <- c(lines, paste("the search grid was widened:", widened))
  lines
}

# The same in a few words, for the title of a plot ("" when nothing).
solution_flag_title <- function(sol) {
  other <- which(!sol$degenerate & !is.na(sol$purity) & !sol$status %in% "failed")
  parts <- c(if (sol$degenerate[1L] && any(other > 1L))
               sprintf("chosen solution degenerate (solution %d is not)", min(other[other > 1L])),
             if (nzchar(sol$edge[1L])) paste("chosen solution:", sol$edge[1L]))
  paste(parts, collapse = "; ")
}

# Why no locus is called subclonal: the EM's subclonal proportion left the
# subclonal states within the noise of their parents, or (after refine_fit)
# no subclonal call gained enough over the clonal calls. Where the best
# subclonal calls did explain the data better, but by less than they are
# charged, the note gives both figures: the analyst sees how close the
# subclone came.
subclonal_note <- function(x) {
  em_distinct <- any(x$levels$distinct[!x$states$clonal])
  if (is.null(x$refine) || !em_distinct)
    return("subclonal states indistinguishable from their parents; no locus called subclonal")
  sc <- x$refine$scores
  have <- all(c("clonal", "subclonal", "subclonal_segments") %in% names(sc))
  nsub <- if (have) sc[["subclonal_segments"]] else NA
  gain <- if (have) sc[["subclonal"]] - sc[["clonal"]] else NA
  if (is.finite(gain) && gain > 0 && is.finite(nsub) && nsub > 0)
    return(sprintf(paste("no distinct subclone called: the best subclonal calls (%d subclonal",
                         "segments) gain %.1f in log-likelihood over the clonal calls, less than",
                         "the %.1f they are charged (refine_fit)"),
                   as.integer(nsub), gain, subclonal_cost(x$refine$penalty, nsub)))
  "the fit found no distinct subclone: clonal states explain the data as well (refine_fit)"
}

# The sample's name (one string or NULL) for a title; none when it is
# missing or empty.
sample_text <- function(sample) {
  if (length(sample) && !is.na(sample) && nzchar(sample)) sprintf(" of sample %s", sample) else ""
}

#' @rdname tavrin_fit-methods
#' @export
summary.tavrin_fit <- function(object, ...) {
  tab <- tabulate(object$state, nrow(object$states))
  occupancy <- data.frame(state = object$states$state, label = object$states$label,
                          nloci = tab, share = tab / length(object$state),
                          stringsAsFactors = FALSE)
  structure(list(sample = object$sample, parameters = object$parameters,
                 loglike = object$loglike, converged = object$converged,
                 iterations = object$iterations,
                 maxiter = object$maxiter,
                 solutions = object$solutions,
                 flags = solution_flag_lines(object$solutions, object$search),
                 best = object$best, starts = object$starts,
                 observations = object$observations,
                 subclonal_distinct = object$subclonal_distinct,
                 subclonal_note = if (!object$subclonal_distinct) subclonal_note(object),
                 occupancy = occupancy[tab > 0, ], nsegments = nrow(object$segments),
                 nloci = nrow(object$data)),
            class = "summary.tavrin_fit")
}

#' @rdname tavrin_fit-methods
#' @export
print.summary.tavrin_fit <- function(x, ...) {
  cat(sprintf("Tavrin fit%s: %d loci\n", sample_text(x$sample), x$nloci))
  print_parameters(x$parameters, x$subclonal_distinct)
  cat(sprintf("log-likelihood %.8g, %s\n", x$loglike, convergence_text(x)))
  if (x$solutions$degenerate[1L])
    cat("the chosen solution is flagged:", x$solutions$reason[1L], "\n")
  for (line in x$flags) cat(line, "\n")
  if (!x$subclonal_distinct) cat("note:", x$subclonal_note, "\n")
  obs <- observations_text(x$observations)
  if (length(obs)) cat("input:", obs, "\n")
  cat(sprintf("\nSolutions (%d, best first):\n", nrow(x$solutions)))
  print(x$solutions, digits = 6, row.names = FALSE)
  cat(sprintf("\nMost probable states (%d segments):\n", x$nsegments))
  occ <- x$occupancy
  occ$share <- sprintf("%.1f%%", 100 * occ$share)
  print(occ, row.names = FALSE)
  invisible(x)
}

# What was done to the input loci before the fit, from the report of their
# preparation (prepare_loci): the counts that are not zero.
observations_text <- function(obs) {
  parts <- c(
    if (obs$n_input > 0) sprintf("%d loci read", obs$n_input),
    if (obs$reordered) "put in genome order",
    if (obs$n_duplicates > 0) sprintf("%d duplicated positions resolved", obs$n_duplicates),
    if (obs$n_dropped_logR > 0) sprintf("%d loci without logR dropped", obs$n_dropped_logR),
    if (obs$n_tied > 0) sprintf("%d equal allele counts floored", obs$n_tied),
    if (obs$n_outliers > 0) sprintf("%d outliers treated", obs$n_outliers))
  if (length(parts)) paste(parts, collapse = "; ") else character(0)
}

# When no locus is called subclonal the subclonal proportion is the model's
# fitted share of tumour cells in its subclonal states, which no segment
# carries: the print says so beside the number.
print_parameters <- function(p, subclonal_distinct = TRUE) {
  cat(sprintf("  purity %.4g, tumour ploidy %.4g, average copy number %.4g\n",
              p[["purity"]], p[["ploidy"]], p[["avg_copy_number"]]))
  cat(sprintf("  subclonal proportion %.4g%s\n", p[["subclonal_prop"]],
              if (subclonal_distinct) "" else
                " (the model's fitted value; no locus is called subclonal, so no segment carries it)"))
  cat(sprintf("  logR variance %.4g, logOR variance %.4g, df %.4g\n",
              p[["logR_var"]], p[["logOR_var"]], p[["df"]]))
}

convergence_text <- function(x) {
  if (x$converged) sprintf("converged at iteration %d", x$iterations)
  else sprintf("not converged (stopped at maxiter) after %d iterations", x$iterations)
}

#' @rdname tavrin_fit-methods
#' @export
plot.tavrin_fit <- function(x, what = c("genome", "solutions"), chrom = NULL,
                            main = NULL, xaxis = c("position", "index"), build = NULL,
                            ...) {
  what <- match.arg(what)
  xaxis <- match.arg(xaxis)
  if (!is.null(build)) build <- match.arg(build, names(chromosome_lengths))
  if (is.null(main)) main <- if (nzchar(sample_text(x$sample))) x$sample else "Tavrin fit"
  if (what == "solutions") {
    if (!is.null(chrom)) stop("'chrom' applies to the genome plot only", call. = FALSE)
    plot_solutions(x, main)
  } else plot_genome(x, chrom, main, xaxis, build)
  invisible(x)
}

# Lengths (bp) of the human chromosomes 1-22, X and Y in the two reference
# builds, for a genome axis of the reference's own proportions.
chromosome_lengths <- list(
  GRCh37 = c(`1` = 249250621, `2` = 243199373, `3` = 198022430, `4` = 191154276,
             `5` = 180915260, `6` = 171115067, `7` = 159138663, `8` = 146364022,
             `9` = 141213431, `10` = 135534747, `11` = 135006516, `12` = 133851895,
             `13` = 115169878, `14` = 107349540, `15` = 102531392, `16` = 90354753,
             `17` = 81195210, `18` = 78077248, `19` = 59128983, `20` = 63025520,
             `21` = 48129895, `22` = 51304566, X = 155270560, Y = 59373566),
  GRCh38 = c(`1` = 248956422, `2` = 242193529, `3` = 198295559, `4` = 190214555,
             `5` = 181538259, `6` = 170805979, `7` = 159345973, `8` = 145138636,
             `9` = 138394717, `10` = 133797422, `11` = 135086622, `12` = 133275309,
             `13` = 114364328, `14` = 107043718, `15` = 101991189, `16` = 90338345,
             `17` = 83257441, `18` = 80373285, `19` = 58617616, `20` = 64444167,
             `21` = 46709983, `22` = 50818468, X = 156040895, Y = 57227415))

# The genome-wide x coordinate of every locus and every segment end, and
# the span of each chromosome, in the order of the fit's loci. By index the
# loci are spaced evenly. By position each chromosome takes its length in
# the build, or without one the span from its first to its last locus
# (at least a small share of the genome, so that a chromosome of one locus
# shows); its loci sit at their positions within it.
genome_coordinates <- function(chrom, pos, seg, xaxis, build = NULL) {
  runs <- rle(chrom)
  n <- length(chrom)
  if (xaxis == "index") {
    end <- cumsum(runs$lengths)
    return(list(x = seq_len(n), x0 = seg$first - 0.5, x1 = seg$last + 0.5,
                start = end - runs$lengths + 0.5, end = end + 0.5, names = runs$values,
                lim = c(0.5, n + 0.5)))
  }
  last <- cumsum(runs$lengths)
  first <- last - runs$lengths + 1L
  lo <- pos[first]; hi <- pos[last]
  width <- hi - lo
  origin <- lo
  if (!is.null(build)) {
    len <- chromosome_lengths[[build]][chrom_key(runs$values)]
    known <- !is.na(len)
    beyond <- known & hi > len
    if (any(beyond)) {
      k <- which(beyond)[1L]
      stop(sprintf("chromosome %s has a locus at %.0f, beyond its length %.0f in %s: is the build right?",
                   runs$values[k], hi[k], len[k], build), call. = FALSE)
    }
    origin[known] <- 0
    width[known] <- len[known]
  }
  width <- pmax(width, 0.002 * max(sum(width), 1))
  start <- c(0, cumsum(width)[-length(width)])
  off <- rep.int(start - origin, runs$lengths)
  k <- match(seg$chrom, runs$values)
  # A one-locus segment still shows as a short line.
  pad <- 0.0005 * sum(width)
  list(x = pos + off, x0 = seg$start + (start - origin)[k] - pad,
       x1 = seg$end + (start - origin)[k] + pad, start = start, end = start + width,
       names = runs$values, lim = c(0, sum(width)))
}

# Values beyond the axis are drawn at its edge, marked by their side: -1
# below, 1 above, 0 within.
clip_to_axis <- function(v, ylim) {
  list(y = pmin(pmax(v, ylim[1L]), ylim[2L]),
       side = ifelse(is.na(v), 0L, ifelse(v < ylim[1L], -1L, ifelse(v > ylim[2L], 1L, 0L))))
}

# The title and the labels of the solutions the landscape lists: the first
# `nshown` of them, all being marked.
solution_labels <- function(x, nshown) {
  sol <- x$solutions
  nsol <- nrow(sol)
  shown <- seq_len(nshown)
  loglike <- sol$loglike
  one_pass <- sol$loglike_all[shown]
  ll_text <- ifelse(sol$status[shown] == "failed", "failed",
                    ifelse(!is.na(loglike[shown]),
                           paste("log-likelihood", format(loglike[shown], nsmall = 1)),
                           ifelse(is.na(one_pass), "not fitted on all loci",
                                  sprintf("fitted on the thinned loci, log-likelihood on all loci at least %.1f",
                                          one_pass))))
  labels <- sprintf("%d: purity %.3f, tumour ploidy %.4g, %s%s%s%s", shown,
                    sol$purity[shown], sol$ploidy[shown], ll_text,
                    ifelse(shown == 1L, if (NROW(x$reduced)) " (chosen: fewer copies)"
                           else if (isTRUE(x$count_check$replaced)) " (chosen: allele counts)"
                           else " (best)", ""),
                    ifelse(sol$degenerate[shown], sprintf(" (degenerate: %s)", sol$reason[shown]), ""),
                    ifelse(nzchar(sol$related[shown]), sprintf(" (%s)", sol$related[shown]), ""))
  list(title = sprintf("solutions%s:", if (nsol > nshown)
         sprintf(" (all %d marked, the first %d listed)", nsol, nshown) else ""),
       labels = labels)
}

# A label broken at spaces into lines of at most `width` inches on the
# current device, the lines after the first indented.
wrap_label <- function(label, width, cex) {
  words <- strsplit(label, " ", fixed = TRUE)[[1L]]
  out <- character(); line <- ""
  for (w in words) {
    try_line <- if (nzchar(line)) paste(line, w) else w
    if (nzchar(line) && graphics::strwidth(try_line, units = "inches", cex = cex) > width) {
      out <- c(out, line)
      line <- paste("    ", w)
    } else line <- try_line
  }
  c(out, line)
}

# The window of the landscape: the grid, and the solutions near it. A
# solution fitted far outside (a degenerate one at a huge ploidy) would
# squeeze the grid into a corner: it is drawn at the edge instead
# (`outside`).
solutions_window <- function(s, sol) {
  gx <- range(s$ploidy); gy <- range(s$purity)
  span <- max(diff(gx), 1)
  near <- !is.na(sol$ploidy) & sol$ploidy >= gx[1L] - span & sol$ploidy <= gx[2L] + span
  list(xlim = range(gx, sol$ploidy[near]), ylim = range(gy, sol$purity, na.rm = TRUE),
       outside = !is.na(sol$ploidy) & !near)
}

# Colours of the genome plot.
col_clonal <- "firebrick"
col_subclonal <- "darkorange"
col_total <- "black"
col_minor <- "royalblue3"

# The figure regions (par("fig")) of panels stacked top to bottom in
# `region` (x0, x1, y0, y1 as fractions of the device): each panel's plot
# area takes its share `heights` of the room that the panels' margins
# (`margin_lines`, top and bottom together, in lines of text) leave.
stack_figs <- function(region, heights, margin_lines) {
  line <- graphics::par("csi") * graphics::par("mex") / graphics::par("din")[2L]
  fixed <- margin_lines * line
  free <- max(region[4L] - region[3L] - sum(fixed), 0.01)
  h <- fixed + free * heights / sum(heights)
  top <- region[4L] - c(0, cumsum(h)[-length(h)])
  lapply(seq_along(h), function(i) c(region[1:2], max(top[i] - h[i], 0), top[i]))
}

# `region` (x0, x1, y0, y1, fractions of the device) draws the plot into
# that part of the current page instead of on a new page.
plot_genome <- function(x, chrom, main, xaxis = "position", build = NULL, region = NULL) {
  data <- x$data
  seg <- x$segments
  lev <- x$levels
  n <- nrow(data)
  chrom_names <- as.character(data$chrom)
  if (is.null(chrom)) {
    keep <- seq_len(n)
    gc <- genome_coordinates(chrom_names, data$pos, seg, xaxis, build)
    xpos <- gc$x
    seg_keep <- seq_len(nrow(seg))
    x0 <- gc$x0
    x1 <- gc$x1
    xlim <- gc$lim
  } else {
    if (!is.atomic(chrom) || length(chrom) != 1L || is.na(chrom))
      stop("'chrom' must be one chromosome name", call. = FALSE)
    chrom <- as.character(chrom)
    hit <- chrom_names == chrom
    if (!any(hit)) hit <- chrom_core(chrom_names) == chrom_core(chrom)
    if (!any(hit)) hit <- chrom_key(chrom_names) == chrom_key(chrom)
    if (!any(hit))
      stop(sprintf("no locus on chromosome '%s'; the fit's chromosomes are %s", chrom,
                   paste(utils::head(unique(chrom_names), 30L), collapse = ", ")),
           call. = FALSE)
    chrom <- chrom_names[which(hit)[1L]]
    chrom_shown <- chrom_core(chrom)
    keep <- which(chrom_names == chrom)
    xpos <- data$pos[keep] / 1e6
    seg_keep <- which(seg$chrom == chrom)
    x0 <- seg$start / 1e6
    x1 <- seg$end / 1e6
    # A one-locus segment still shows as a short line.
    pad <- diff(range(xpos)) / 2000
    x0 <- x0 - pad
    x1 <- x1 + pad
    xlim <- c(min(0, xpos), max(xpos)) + c(0, 1) * max(diff(range(xpos)) / 100, 1e-6)
  }
  seg <- seg[seg_keep, , drop = FALSE]
  x0 <- x0[seg_keep]
  x1 <- x1[seg_keep]
  seg_col <- ifelse(seg$clonal, col_clonal, col_subclonal)

  logR <- data$logR[keep]
  abs_or <- sqrt(data$logOR[keep])
  has_or <- any(!is.na(data$logOR))
  sub <- !x$states$clonal
  show_sub <- x$subclonal_distinct && any(sub)
  panels <- c("logR", if (has_or) "odds", "cn", if (show_sub) "sub")
  heights <- c(logR = 3, odds = 2.6, cn = 2.2, sub = 1.2)[panels]

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  # (the text size of a layout of three or more rows)
  graphics::par(mgp = c(2.6, 0.7, 0), las = 1, cex.axis = 0.85, oma = c(0, 0, 0, 0),
                cex = if (length(panels) >= 3L) 0.66 else 0.83)
  np <- length(panels)
  mars <- lapply(seq_len(np), function(i)
    c(if (i == np) 3.6 else 0.4, 4.5, if (i == 1L) 3.6 else 0.4, 1))
  figs <- stack_figs(if (is.null(region)) c(0, 1, 0, 1) else region, heights,
                     vapply(mars, function(m) m[1L] + m[3L], 0))
  panel_no <- 0L

  # Chromosomes alternate in colour genome-wide; boundaries are marked.
  if (is.null(chrom)) {
    runs <- rle(chrom_names)
    bounds <- gc$end
    mids <- (gc$start + gc$end) / 2
    shade <- rep(c(0, 1), length.out = length(runs$values))[rep.int(seq_along(runs$lengths),
                                                                   runs$lengths)]
  } else {
    bounds <- numeric(0)
    shade <- rep(0, length(keep))
  }
  pt_col <- ifelse(shade == 0, grDevices::adjustcolor("grey20", 0.45),
                   grDevices::adjustcolor("steelblue3", 0.55))
  cex_pt <- if (length(keep) > 50000) 0.25 else if (length(keep) > 5000) 0.4 else 0.75
  frame <- function(ylim, ylab) {
    panel_no <<- panel_no + 1L
    graphics::par(fig = figs[[panel_no]], mar = mars[[panel_no]],
                  new = panel_no > 1L || !is.null(region))
    graphics::plot.new()
    graphics::plot.window(xlim, ylim, xaxs = "i")
    if (length(bounds) > 1L)
      graphics::abline(v = bounds[-length(bounds)], col = "grey70", lwd = 0.8)
    graphics::axis(2)
    graphics::box(col = "grey40")
    graphics::title(ylab = ylab)
    if (panel_no == 1L) {
      graphics::mtext(paste0(main, if (!is.null(chrom)) sprintf(", chromosome %s", chrom_shown)),
                      side = 3, line = 2.1, font = 2, cex = 1)
      fitted_mtext(parameter_line(x), line = 0.9, cex = 0.8, below = 2.1)
    }
  }
  # Points beyond the axis: a triangle at the edge, pointing outwards.
  clipped_points <- function(xv, v, ylim, col) {
    cl <- clip_to_axis(v, ylim)
    inside <- cl$side == 0L
    graphics::points(xv[inside], cl$y[inside], pch = 16, cex = cex_pt, col = col[inside])
    for (side in c(-1L, 1L)) {
      out <- cl$side == side
      if (any(out))
        graphics::points(xv[out], cl$y[out], pch = if (side > 0) 24 else 25,
                         cex = max(cex_pt, 0.6), col = "grey10", bg = "grey10", lwd = 0.5)
    }
  }
  robust_range <- function(v, extra) {
    v <- v[is.finite(v)]
    r <- if (length(v)) stats::quantile(v, c(0.002, 0.998), names = FALSE) else c(0, 1)
    r <- range(r, extra[is.finite(extra)])
    r + c(-1, 1) * 0.06 * max(diff(r), 0.1)
  }

  for (panel in panels) {
    if (panel == "logR") {
      level <- lev$logR[seg$state]
      ylim <- robust_range(logR, level)
      frame(ylim, "logR")
      graphics::abline(h = 0, col = "grey60", lty = 3)
      clipped_points(xpos, logR, ylim, pt_col)
      graphics::segments(x0, level, x1, level, col = seg_col, lwd = 2.5, lend = 1)
      graphics::legend("topright", c("clonal state", "subclonal state"),
                       col = c(col_clonal, col_subclonal), lwd = 2.5, bty = "n",
                       cex = 0.8, horiz = TRUE, inset = c(0, -0.02))
    } else if (panel == "odds") {
      level <- abs(lev$logOR[seg$state])
      ylim <- robust_range(abs_or, level)
      ylim[1L] <- 0
      frame(ylim, "|log odds|")
      ok <- !is.na(abs_or)
      clipped_points(xpos[ok], abs_or[ok], ylim, pt_col[ok])
      graphics::segments(x0, level, x1, level, col = seg_col, lwd = 2.5, lend = 1)
    } else if (panel == "cn") {
      top <- max(3, seg$tcn, na.rm = TRUE)
      # (room above the copy numbers for the legend)
      frame(c(-0.3, top + 1), "copy number")
      graphics::abline(h = 0:top, col = "grey90")
      sub_seg <- !seg$clonal
      if (any(sub_seg))
        graphics::rect(x0[sub_seg], -0.3, x1[sub_seg], top + 1, border = NA,
                       col = grDevices::adjustcolor(col_subclonal, 0.22))
      graphics::segments(x0, seg$tcn + 0.06, x1, seg$tcn + 0.06, col = col_total, lwd = 3,
                         lend = 1)
      graphics::segments(x0, seg$cnB - 0.06, x1, seg$cnB - 0.06, col = col_minor, lwd = 3,
                         lend = 1)
      graphics::legend("topright", c("total", "minor allele", "subclonal segment"),
                       col = c(col_total, col_minor, NA), lwd = c(3, 3, NA),
                       fill = c(NA, NA, grDevices::adjustcolor(col_subclonal, 0.22)),
                       border = NA, bty = "n", cex = 0.8, horiz = TRUE, inset = c(0, -0.02))
    } else if (panel == "sub") {
      p_sub <- rowSums(x$posterior[keep, sub, drop = FALSE])
      frame(c(0, 1), "P(subclonal)")
      graphics::lines(xpos, p_sub, col = col_subclonal, type = if (is.null(chrom)) "s" else "l")
    }
  }
  if (is.null(chrom)) {
    if (length(bounds) > 1L) {
      # Labels alternate between two lines where neighbours would touch; a
      # label with no room on either line (a tiny contig) is left out.
      labels <- chrom_core(runs$values)
      half <- graphics::strwidth(labels, cex = 0.7) * 0.65
      room <- diff(mids)
      crowded <- length(mids) > 1L && any(room < half[-1L] + half[-length(half)])
      lines <- if (crowded) c(0.3, 1.2) else 0.5
      right <- rep(-Inf, length(lines))
      for (k in seq_along(mids)) {
        slot <- which(right <= mids[k] - half[k])
        if (!length(slot)) next
        slot <- if (crowded) slot[which.min(right[slot])] else slot[1L]
        graphics::mtext(labels[k], side = 1, at = mids[k], line = lines[slot], cex = 0.7)
        right[slot] <- mids[k] + half[k]
      }
      graphics::mtext(if (xaxis == "index") "chromosome (loci evenly spaced)" else
                        sprintf("chromosome (by position%s)",
                                if (is.null(build)) "" else paste(",", build)),
                      side = 1, line = 2.1, cex = 0.8)
    } else if (xaxis == "index") {
      graphics::axis(1)
      graphics::mtext(sprintf("locus (chromosome %s)", chrom_core(chrom_names[1L])), side = 1,
                      line = 2.1, cex = 0.8)
    } else {
      # the genomic position is x less the chromosome's offset
      off <- xpos[1L] - data$pos[1L]
      at <- pretty((xlim - off) / 1e6)
      graphics::axis(1, at = at * 1e6 + off, labels = at)
      graphics::mtext(sprintf("chromosome %s position (Mb)", chrom_core(chrom_names[1L])),
                      side = 1, line = 2.1, cex = 0.8)
    }
  } else {
    graphics::axis(1)
    graphics::mtext(sprintf("chromosome %s position (Mb)", chrom_shown), side = 1, line = 2.1,
                    cex = 0.8)
  }
}

# A line of text centred above the plot (mtext, side 3) that stays inside
# its figure: drawn smaller where it is too wide, and where that would make
# it too small, split at the "; " nearest its middle into two lines from
# just below `line`, both as large as fits. Returns the lines and their size.
fitted_mtext <- function(text, line, cex, below = Inf, min_shrink = 0.75) {
  mai <- graphics::par("mai")
  room <- 0.98 * (graphics::par("pin")[1L] + 2 * min(mai[2L], mai[4L]))
  # (mtext's cex is the size itself, strwidth's a factor of par("cex"))
  wide <- function(t, k) graphics::strwidth(t, units = "inches", cex = k / graphics::par("cex"))
  # (a device draws text at sizes of its own: widths are not quite in
  # proportion to cex)
  size <- function(t) {
    k <- min(cex, cex * room / max(wide(t, cex)))
    while (k > 0.3 * cex && max(wide(t, k)) > room) k <- 0.97 * k
    k
  }
  lines <- text
  if (size(text) < min_shrink * cex) {
    cuts <- gregexpr("; ", text, fixed = TRUE)[[1L]]
    if (cuts[1L] > 0L) {
      at <- cuts[which.min(abs(cuts - nchar(text) / 2))]
      lines <- c(substr(text, 1L, at), substr(text, at + 2L, nchar(text)))
    }
  }
  k <- size(lines)
  # two lines: the lower just above the plot, the upper one line of their
  # size above it (margin lines are lines at par("cex")), and its top (with
  # room for the descenders of a title there) below the margin line `below`
  pcex <- graphics::par("cex")
  if (length(lines) > 1L) k <- min(k, (below - (line - 0.6)) * pcex / 1.9)
  at <- if (length(lines) == 1L) line else line - 0.6 + c(0.9 * k / pcex, 0)
  graphics::mtext(lines, side = 3, line = at, cex = k)
  invisible(list(text = lines, cex = k))
}

parameter_line <- function(x) {
  p <- x$parameters
  text <- sprintf("purity %.3g, tumour ploidy %.3g (average copy number %.3g), subclonal proportion %.3g",
                  p[["purity"]], p[["ploidy"]], p[["avg_copy_number"]], p[["subclonal_prop"]])
  if (!x$converged) text <- paste0(text, "; not converged (stopped at maxiter)")
  if (!x$subclonal_distinct)
    text <- paste0(text, if (!is.null(x$refine) && any(x$levels$distinct[!x$states$clonal]))
      "; no distinct subclone" else "; subclonal states not distinguishable")
  flag <- solution_flag_title(x$solutions)
  if (nzchar(flag)) text <- paste0(text, "; ", flag)
  text
}

plot_solutions <- function(x, main, region = NULL, nlist = 6L) {
  s <- x$search
  if (!nrow(s))
    stop("the fit has no search landscape: it was fitted from the starts given", call. = FALSE)
  best <- max(s$score[is.finite(s$score)], -Inf)
  gap <- best - s$score
  fin <- is.finite(gap)
  # Colour classes by the score's distance below the best grid point, on a
  # roughly logarithmic scale: a few units tell solutions apart, thousands
  # only say "far off".
  steps <- c(0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 1e4, 2e4, 5e4, 1e5)
  top <- if (any(fin)) max(gap[fin]) else 1
  breaks <- c(steps[steps < top], if (top > 0) top else 1)
  breaks <- unique(c(breaks, if (top >= max(steps)) Inf))
  pal <- rev(grDevices::hcl.colors(length(breaks) - 1L, "viridis"))
  cls <- findInterval(gap, breaks, rightmost.closed = TRUE, all.inside = TRUE)
  colour <- ifelse(fin, pal[cls], "grey85")
  rel <- -gap

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  sol <- x$solutions
  nsol <- nrow(sol)
  nshown <- min(nsol, nlist)
  r <- if (is.null(region)) c(0, 1, 0, 1) else region
  split <- r[1L] + (r[2L] - r[1L]) * 6 / 7.1
  graphics::par(fig = c(r[1L], split, r[3:4]), new = !is.null(region))
  graphics::par(mar = c(5, 4.5, 4, 1), las = 1, mgp = c(2.8, 0.7, 0))
  # The list of solutions, each wrapped to the width from the plot's left
  # edge to the region's right edge (it runs on beneath the colour key).
  head <- solution_labels(x, nshown)
  width <- (r[2L] - r[1L]) * graphics::par("din")[1L] - graphics::par("mai")[2L] - 0.15
  lines <- lapply(head$labels, wrap_label, width = width, cex = 0.8)
  nlines <- lengths(lines)
  bottom <- 4.5 + 1.1 * sum(nlines) + (nshown > 0)
  graphics::par(mar = c(bottom, 4.5, 4, 1))
  pu <- sort(unique(s$purity))
  pl <- sort(unique(s$ploidy))
  half <- function(v) if (length(v) > 1L) min(diff(v)) / 2 else 0.05
  win <- solutions_window(s, sol)
  graphics::plot.new()
  graphics::plot.window(win$xlim + c(-1, 1) * half(pl), win$ylim + c(-1, 1) * half(pu),
                        xaxs = "i", yaxs = "i")
  regular <- nrow(s) == length(pu) * length(pl) && !anyDuplicated(s[c("purity", "ploidy")])
  if (regular) {
    # Each grid point fills the cell around it.
    edges <- function(v) {
      if (length(v) == 1L) return(v + c(-0.05, 0.05))
      m <- (v[-1L] + v[-length(v)]) / 2
      c(v[1L] - (m[1L] - v[1L]), m, v[length(v)] + (v[length(v)] - m[length(m)]))
    }
    ex <- edges(pl); ey <- edges(pu)
    i <- match(s$ploidy, pl); j <- match(s$purity, pu)
    graphics::rect(ex[i], ey[j], ex[i + 1L], ey[j + 1L], col = colour, border = NA)
    z <- matrix(NA_real_, length(pl), length(pu))
    z[cbind(i, j)] <- rel
    if (length(pl) > 1L && length(pu) > 1L && sum(is.finite(z)) > 3L)
      graphics::contour(pl, pu, z, levels = -breaks[-c(1L, length(breaks))], add = TRUE,
                        drawlabels = FALSE, col = grDevices::adjustcolor("white", 0.5),
                        lwd = 0.7)
  } else {
    graphics::points(s$ploidy, s$purity, pch = 15, cex = 1.6, col = colour)
  }
  graphics::axis(1)
  graphics::axis(2)
  graphics::box()
  graphics::title(xlab = "tumour ploidy", ylab = "purity")

  k <- seq_len(nsol)
  degenerate <- sol$degenerate
  # A solution far outside the grid sits at the window's edge, its mark an
  # open arrow-like triangle instead of its shape.
  usr <- graphics::par("usr")
  mx <- pmin(pmax(sol$ploidy, usr[1L]), usr[2L])
  my <- pmin(pmax(sol$purity, usr[3L]), usr[4L])
  graphics::points(mx, my,
                   pch = ifelse(win$outside, ifelse(sol$ploidy > usr[2L], 24, 25),
                                ifelse(k == 1L, 23, ifelse(degenerate, 22, 21))),
                   bg = ifelse(k == 1L, "red", ifelse(degenerate, "grey70", "white")),
                   col = "black", cex = ifelse(k == 1L, 3.2, 2.6), lwd = 1.2, xpd = TRUE)
  graphics::text(mx, my, k, cex = 0.8, font = 2, col = ifelse(k == 1L, "white", "black"),
                 xpd = TRUE)
  graphics::mtext(c(head$title, unlist(lines)),
                  side = 1, line = 4.2 + 1.1 * (0:sum(nlines)), adj = 0, at = usr[1L],
                  cex = 0.8, font = c(2, rep(1, sum(nlines))))
  graphics::title(main = main, line = 2.2)
  flag <- solution_flag_title(sol)
  fitted_mtext(sprintf("search score; marks: the solutions, %s first%s",
                       if (NROW(x$reduced) || isTRUE(x$count_check$replaced)) "chosen"
                       else "best",
                       if (nzchar(flag)) paste0("; ", flag) else ""),
               line = 0.8, cex = 0.8, below = 2.2)

  # The colour key: the relative score of each class. It ends above the
  # list of solutions, which may run on beneath it.
  graphics::par(fig = c(split, r[2:4]), mar = c(bottom, 0.5, 4, 4), new = TRUE)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, length(pal)), xaxs = "i", yaxs = "i")
  # The best class on top.
  m <- length(pal)
  graphics::rect(0, m - seq_len(m), 1, m - seq_len(m) + 1, col = pal, border = NA)
  graphics::axis(4, at = m - seq(0, m), labels = prettyNum(signif(-breaks, 3)), cex.axis = 0.75)
  graphics::mtext("score - best", side = 3, line = 0.8, cex = 0.8)
}

# ---- The report page -----------------------------------------------------------

# The quality figures of a fit, as the report lists them: what was done to
# the loci, the allelic data kept, the noise of the logR and what the
# refinement changed. A data frame of `item` and `value` (text).
report_quality <- function(x) {
  obs <- x$observations
  n <- nrow(x$data)
  pct <- function(k, of) if (of > 0) sprintf("%.0f (%.1f%%)", k, 100 * k / of) else sprintf("%.0f", k)
  het <- sum(!is.na(x$data$logOR))
  # Neighbour differences within chromosomes: the noise without the
  # copy-number changes.
  logR <- x$data$logR
  same <- x$data$chrom[-1L] == x$data$chrom[-n]
  d <- diff(logR)[same]
  neighbour_sd <- if (length(d) > 1L) stats::mad(d) / sqrt(2) else NA_real_
  rows <- list(
    c("loci read", sprintf("%.0f", obs$n_input)),
    c("loci fitted", sprintf("%.0f", n)),
    c("dropped: no logR", pct(obs$n_dropped_logR, obs$n_input)),
    c("dropped: repeated position", pct(obs$n_duplicates, obs$n_input)),
    c("heterozygous SNPs kept", pct(het, n)),
    c("ties (equal counts) floored", pct(obs$n_tied, het)),
    c("outliers (logR, logOR)", sprintf("%.0f, %.0f", obs$n_outliers_logR,
                                                obs$n_outliers_logOR)),
    c("logR noise: fitted SD", sprintf("%.3g", sqrt(x$parameters[["logR_var"]]))),
    c("logR noise: neighbour SD", sprintf("%.3g", neighbour_sd)),
    c("logOR variance, df", sprintf("%.3g, %.3g", x$parameters[["logOR_var"]],
                                    x$parameters[["df"]])),
    c("EM", convergence_text(x)),
    c("log-likelihood", sprintf("%.8g", x$loglike)),
    c("chosen solution", if (x$solutions$degenerate[1L])
      paste("flagged:", x$solutions$reason[1L]) else "not flagged"))
  rf <- x$refine
  if (is.null(rf)) rows <- c(rows, list(c("refinement", "not run")))
  else rows <- c(rows, list(
    c("refined: segments", sprintf("%.0f before, %.0f after", rf$nsegments_before,
                                      rf$nsegments)),
    c("refined: calls changed", pct(rf$changed, n)),
    c("refined: loci subclonal", sprintf("%.1f%% before, %.1f%% after",
                                                   100 * rf$subclonal_before,
                                                   100 * rf$subclonal)),
    c("refined: subclonal prop.",
      if (is.na(rf$subclonal_prop)) "none (no subclonal call)"
      else sprintf("%.3g (EM %.3g)", rf$subclonal_prop, rf$em_parameters[["subclonal_prop"]]))))
  data.frame(item = vapply(rows, `[`, "", 1L), value = vapply(rows, `[`, "", 2L),
             stringsAsFactors = FALSE)
}

# Lines of text in a region of the page (x0, x1, y0, y1), from its top;
# with `values`, a second column from `at`, each value wrapped to the
# column's width.
text_block <- function(region, lines, cex = 0.8, title = NULL, values = NULL, at = 0.55) {
  graphics::par(fig = region, mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, 1), xaxs = "i", yaxs = "i")
  step <- 1.7 * graphics::strheight("M", units = "user", cex = cex)
  y <- 1 - step
  if (!is.null(title)) {
    graphics::text(0, y, title, adj = c(0, 0.5), font = 2, cex = cex * 1.1)
    y <- y - 1.3 * step
  }
  full <- (region[2L] - region[1L]) * graphics::par("din")[1L]
  for (k in seq_along(lines)) {
    if (is.null(values)) {
      for (l in wrap_label(lines[k], full, cex)) {
        graphics::text(0, y, l, adj = c(0, 0.5), cex = cex)
        y <- y - step
      }
      next
    }
    graphics::text(0, y, lines[k], adj = c(0, 0.5), cex = cex)
    if (!is.null(values)) {
      width <- (1 - at) * (region[2L] - region[1L]) * graphics::par("din")[1L]
      for (v in wrap_label(values[k], width, cex)) {
        graphics::text(at, y, trimws(v), adj = c(0, 0.5), cex = cex)
        y <- y - step
      }
    } else y <- y - step
  }
}

# One page of a fit: the parameters, the genome plot, the solutions
# landscape (or the solutions, when fitted from starts) and the quality
# figures.
draw_report <- function(x, sample) {
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  graphics::par(oma = c(0, 0, 0, 0))
  graphics::plot.new()
  p <- x$parameters
  graphics::par(fig = c(0.03, 0.97, 0.955, 0.995), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, 1), xaxs = "i", yaxs = "i")
  graphics::text(0, 0.5, sprintf("Tavrin copy-number fit: sample %s", sample), adj = c(0, 0.5),
                 font = 2, cex = 1.3)
  graphics::text(1, 0.5, sprintf("Tavrin %s", format(utils::packageVersion("Tavrin"))),
                 adj = c(1, 0.5), cex = 0.75, col = "grey30")
  params <- c(
    sprintf("purity %.3f    tumour ploidy %.3f    average copy number %.3f", p[["purity"]],
            p[["ploidy"]], p[["avg_copy_number"]]),
    sprintf("subclonal proportion %.3f%s", p[["subclonal_prop"]],
            if (x$subclonal_distinct) "" else " (no locus called subclonal)"),
    sprintf("%d loci, %d segments, %d states; %d solution%s", nrow(x$data), nrow(x$segments),
            nrow(x$states), nrow(x$solutions), if (nrow(x$solutions) == 1L) "" else "s"))
  text_block(c(0.03, 0.97, 0.885, 0.955), params, cex = 0.85)
  plot_genome(x, NULL, "Copy number along the genome", region = c(0, 1, 0.43, 0.885))
  if (has_landscape(x)) {
    graphics::par(cex = 0.75)
    plot_solutions(x, "Solutions", region = c(0, 0.6, 0, 0.43), nlist = 4L)
  } else {
    sol <- x$solutions
    k <- seq_len(min(nrow(sol), 12L))
    text_block(c(0.05, 0.58, 0.02, 0.41), title = "Solutions (fitted from the starts given)",
               sprintf("%d: purity %.3f, tumour ploidy %.4g, %s%s", k, sol$purity[k],
                       sol$ploidy[k],
                       ifelse(is.na(sol$loglike[k]), sol$status[k],
                              sprintf("log-likelihood %.1f", sol$loglike[k])),
                       ifelse(sol$degenerate[k], " (degenerate)", "")), cex = 0.75)
  }
  q <- report_quality(x)
  text_block(c(0.61, 0.99, 0.02, 0.41), title = "Quality", q$item, values = q$value,
             cex = 0.62, at = 0.5)
}
