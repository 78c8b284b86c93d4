#' Print, summarise and plot a Tavrin fit
#'
#' \code{print} shows the fitted parameters and how the fit went: whether
#' the chosen solution is flagged degenerate and why (with the advice to
#' centre the logR when its median lies far from 0), the solutions found,
#' and how many starts or candidates failed and with which errors;
#' \code{summary} adds the solutions, what was done to the
#' input loci, the share of loci in each state and the number of segments.
#'
#' \code{plot} draws in base graphics on the current device.
#' \code{what = "genome"} (the default) draws panels along the genome: the
#' logR with the expected logR of each segment's state; the allele imbalance
#' (the absolute log odds, \code{sqrt(logOR)}) with the state's expected
#' value, left out when the fit has no allelic data; the integer copy numbers
#' of the segments (total in black, minor allele in blue, subclonal
#' segments shaded orange); and the posterior probability that a locus is in a
#' subclonal state (left out when the fit found the subclonal states
#' indistinguishable from their parents). Genome-wide, the loci are spaced
#' evenly and the chromosomes are labelled by their names; with \code{chrom}
#' one chromosome is drawn against its genomic position in Mb.
#' \code{what = "solutions"} draws the landscape of the search over purity and
#' tumour ploidy (\code{fit$search}; colour = score relative to the best grid
#' point, brighter is better) with the solutions (\code{fit$solutions}) marked
#' by their rank, the best as a red diamond, degenerate ones as grey squares.
#'
#' @param x,object a \code{tavrin_fit} from \code{\link{tavrin_fit}} (or, for
#'   \code{print.summary.tavrin_fit}, its summary).
#' @param what the picture: \code{"genome"} or \code{"solutions"}.
#' @param chrom the name of one chromosome to draw (\code{"2"} also finds
#'   \code{"chr2"}); \code{NULL} draws the whole genome.
#' @param main title of the plot; by default the sample's name, if any.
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
#' @name tavrin_fit-methods
NULL

#' @rdname tavrin_fit-methods
#' @export
print.tavrin_fit <- function(x, ...) {
  nclonal <- attr(x$states, "nclonal")
  cat(sprintf("Tavrin fit%s: %d loci, %d states (%d clonal, %d subclonal each)\n",
              sample_text(x$sample), nrow(x$data), nrow(x$states), nclonal,
              attr(x$states, "nsub")))
  print_parameters(x$parameters)
  cat(sprintf("log-likelihood %.8g, %s\n", x$loglike, convergence_text(x)))
  sol <- x$solutions
  if (sol$degenerate[1L]) {
    cat("the chosen solution is flagged:", sol$reason[1L], "\n")
    advice <- offset_advice(x$data$logR)
    if (length(advice)) cat(advice, "\n")
  }
  nseg <- nrow(x$segments)
  failed <- sol$status == "failed"
  nfit <- sum(!is.na(sol$loglike))
  nthin <- sum(is.na(sol$loglike) & !failed)
  this <- if (NROW(x$reduced)) "this is the chosen one" else "this is the best"
  if (nthin == 0L)
    cat(sprintf("%d solution%s found (%s); %d segments\n", nfit,
                if (nfit == 1L) "" else "s", this, nseg))
  else
    cat(sprintf("%d solution%s found on all loci (%s), %d more without a fit on all loci; %d segments\n",
                nfit, if (nfit == 1L) "" else "s", this, nthin, nseg))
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
  if (!x$subclonal_distinct) cat("note:", subclonal_note(x), "\n")
  invisible(x)
}

# Why no locus is called subclonal: the EM's subclonal proportion left the
# subclonal states within the noise of their parents, or (after refine_fit)
# no subclonal call gained enough over the clonal calls.
subclonal_note <- function(x) {
  em_distinct <- any(x$levels$distinct[!x$states$clonal])
  if (!is.null(x$refine) && em_distinct)
    "no locus called subclonal: clonal states explain the data as well (refine_fit)"
  else "subclonal states indistinguishable from their parents; no locus called subclonal"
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
                 solutions = object$solutions, best = object$best, starts = object$starts,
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
  print_parameters(x$parameters)
  cat(sprintf("log-likelihood %.8g, %s\n", x$loglike, convergence_text(x)))
  if (x$solutions$degenerate[1L])
    cat("the chosen solution is flagged:", x$solutions$reason[1L], "\n")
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

print_parameters <- function(p) {
  cat(sprintf("  purity %.4g, tumour ploidy %.4g, average copy number %.4g\n",
              p[["purity"]], p[["ploidy"]], p[["avg_copy_number"]]))
  cat(sprintf("  subclonal proportion %.4g\n", p[["clonal_prop"]]))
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
                            main = NULL, ...) {
  what <- match.arg(what)
  if (is.null(main)) main <- if (nzchar(sample_text(x$sample))) x$sample else "Tavrin fit"
  if (what == "solutions") {
    if (!is.null(chrom)) stop("'chrom' applies to the genome plot only", call. = FALSE)
    plot_solutions(x, main)
  } else plot_genome(x, chrom, main)
  invisible(x)
}

# Colours of the genome plot.
col_clonal <- "firebrick"
col_subclonal <- "darkorange"
col_total <- "black"
col_minor <- "royalblue3"

plot_genome <- function(x, chrom, main) {
  data <- x$data
  seg <- x$segments
  lev <- x$levels
  n <- nrow(data)
  chrom_names <- as.character(data$chrom)
  if (is.null(chrom)) {
    keep <- seq_len(n)
    xpos <- keep
    seg_keep <- seq_len(nrow(seg))
    x0 <- seg$first - 0.5
    x1 <- seg$last + 0.5
    xlim <- c(0.5, n + 0.5)
  } else {
    if (!is.atomic(chrom) || length(chrom) != 1L || is.na(chrom))
      stop("'chrom' must be one chromosome name", call. = FALSE)
    chrom <- as.character(chrom)
    hit <- chrom_names == chrom
    if (!any(hit)) hit <- chrom_core(chrom_names) == chrom_core(chrom)
    if (!any(hit))
      stop(sprintf("no locus on chromosome '%s'; the fit's chromosomes are %s", chrom,
                   paste(utils::head(unique(chrom_names), 30L), collapse = ", ")),
           call. = FALSE)
    chrom <- chrom_names[which(hit)[1L]]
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
  graphics::layout(matrix(seq_along(panels)), heights = heights)
  graphics::par(mar = c(0.4, 4.5, 0.4, 1), oma = c(3.2, 0, 3.2, 0), mgp = c(2.6, 0.7, 0),
                las = 1, cex.axis = 0.85)

  # Chromosomes alternate in colour genome-wide; boundaries are marked.
  if (is.null(chrom)) {
    runs <- rle(chrom_names)
    bounds <- cumsum(runs$lengths)
    mids <- bounds - runs$lengths / 2 + 0.5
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
    graphics::plot.new()
    graphics::plot.window(xlim, ylim, xaxs = "i")
    if (length(bounds) > 1L)
      graphics::abline(v = bounds[-length(bounds)] + 0.5, col = "grey70", lwd = 0.8)
    graphics::axis(2)
    graphics::box(col = "grey40")
    graphics::title(ylab = ylab)
  }
  clip_to <- function(v, ylim) pmin(pmax(v, ylim[1L]), ylim[2L])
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
      graphics::points(xpos, clip_to(logR, ylim), pch = 16, cex = cex_pt, col = pt_col)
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
      graphics::points(xpos[ok], clip_to(abs_or[ok], ylim), pch = 16, cex = cex_pt,
                       col = pt_col[ok])
      graphics::segments(x0, level, x1, level, col = seg_col, lwd = 2.5, lend = 1)
    } else if (panel == "cn") {
      top <- max(3, seg$tcn, na.rm = TRUE)
      frame(c(-0.3, top + 0.4), "copy number")
      graphics::abline(h = 0:top, col = "grey90")
      sub_seg <- !seg$clonal
      if (any(sub_seg))
        graphics::rect(x0[sub_seg], -0.3, x1[sub_seg], top + 0.4, border = NA,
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
      graphics::mtext("chromosome", side = 1, line = 2.1, cex = 0.8)
    } else {
      graphics::axis(1)
      graphics::mtext(sprintf("locus (chromosome %s)", chrom_names[1L]), side = 1,
                      line = 2.1, cex = 0.8)
    }
  } else {
    graphics::axis(1)
    graphics::mtext(sprintf("chromosome %s position (Mb)", chrom), side = 1, line = 2.1,
                    cex = 0.8)
  }
  graphics::mtext(paste0(main, if (!is.null(chrom)) sprintf(", chromosome %s", chrom)),
                  outer = TRUE, line = 1.7, font = 2)
  graphics::mtext(parameter_line(x), outer = TRUE, line = 0.5, cex = 0.8)
}

parameter_line <- function(x) {
  p <- x$parameters
  text <- sprintf("purity %.3g, tumour ploidy %.3g (average copy number %.3g), subclonal proportion %.3g",
                  p[["purity"]], p[["ploidy"]], p[["avg_copy_number"]], p[["clonal_prop"]])
  if (!x$converged) text <- paste0(text, "; not converged (stopped at maxiter)")
  if (!x$subclonal_distinct) text <- paste0(text, "; subclonal states not distinguishable")
  text
}

plot_solutions <- function(x, main) {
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
  nshown <- min(nsol, 6L)
  bottom <- 4.5 + 1.1 * nshown + (nshown > 0)
  graphics::layout(matrix(1:2, 1), widths = c(6, 1.1))
  graphics::par(mar = c(bottom, 4.5, 4, 1), las = 1, mgp = c(2.8, 0.7, 0))
  xr <- range(s$ploidy, x$solutions$ploidy, na.rm = TRUE)
  yr <- range(s$purity, x$solutions$purity, na.rm = TRUE)
  pu <- sort(unique(s$purity))
  pl <- sort(unique(s$ploidy))
  half <- function(v) if (length(v) > 1L) min(diff(v)) / 2 else 0.05
  graphics::plot.new()
  graphics::plot.window(xr + c(-1, 1) * half(pl), yr + c(-1, 1) * half(pu),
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
  graphics::points(sol$ploidy, sol$purity, pch = ifelse(k == 1L, 23, ifelse(degenerate, 22, 21)),
                   bg = ifelse(k == 1L, "red", ifelse(degenerate, "grey70", "white")),
                   col = "black", cex = ifelse(k == 1L, 3.2, 2.6), lwd = 1.2)
  graphics::text(sol$ploidy, sol$purity, k, cex = 0.8, font = 2,
                 col = ifelse(k == 1L, "white", "black"))
  shown <- seq_len(nshown)
  loglike <- sol$loglike
  ll_text <- ifelse(sol$status[shown] == "failed", "failed",
                    ifelse(is.na(loglike[shown]), "not fitted on all loci",
                           paste("log-likelihood", format(loglike[shown], nsmall = 1))))
  label <- sprintf("%d: purity %.3f, tumour ploidy %.2f, %s%s%s", shown,
                   sol$purity[shown], sol$ploidy[shown], ll_text,
                   ifelse(shown == 1L, if (NROW(x$reduced)) " (chosen: fewer copies)" else " (best)", ""),
                   ifelse(degenerate[shown], sprintf(" (degenerate: %s)", sol$reason[shown]), ""))
  graphics::mtext(c(sprintf("solutions%s:", if (nsol > nshown)
                              sprintf(" (%d of %d shown)", nshown, nsol) else ""), label),
                  side = 1, line = 4.2 + 1.1 * c(0, shown), adj = 0, at = graphics::par("usr")[1L],
                  cex = 0.8, font = c(2, rep(1, nshown)))
  graphics::title(main = main, line = 2.2)
  graphics::mtext(sprintf("search score over purity and tumour ploidy; marks: solutions, %s first",
                          if (NROW(x$reduced)) "chosen" else "best"),
                  side = 3, line = 0.8, cex = 0.8)

  # The colour key: the relative score of each class.
  graphics::par(mar = c(4.5, 0.5, 4, 4))
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, length(pal)), xaxs = "i", yaxs = "i")
  # The best class on top.
  m <- length(pal)
  graphics::rect(0, m - seq_len(m), 1, m - seq_len(m) + 1, col = pal, border = NA)
  graphics::axis(4, at = m - seq(0, m), labels = prettyNum(signif(-breaks, 3)), cex.axis = 0.75)
  graphics::mtext("score - best", side = 3, line = 0.8, cex = 0.8)
}
