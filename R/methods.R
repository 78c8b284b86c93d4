#' Print, summarise and plot a Tavrin fit
#'
#' \code{print} shows the fitted parameters and how the fit went;
#' \code{summary} adds every start, the share of loci in each state and the
#' number of segments. \code{plot} draws, in base graphics on the current
#' device, three panels along the loci: the logR with the expected logR of
#' each locus's most probable state, the logOR (as the absolute log odds
#' ratio, the square root of the observation) with the state's expected
#' absolute log odds ratio, and the posterior probability that the locus is
#' in a subclonal state. Chromosome boundaries are marked where the data
#' have more than one chromosome.
#'
#' @param x,object a \code{tavrin_fit} from \code{\link{tavrin_fit}} (or, for
#'   \code{print.summary.tavrin_fit}, its summary).
#' @param main title of the plot.
#' @param ... ignored.
#' @return \code{print} and \code{plot} return \code{x} invisibly;
#'   \code{summary} returns an object of class \code{summary.tavrin_fit}: a
#'   list with \code{parameters}, \code{loglike}, \code{converged},
#'   \code{iterations}, \code{starts}, \code{occupancy} (a data frame of the
#'   share of loci whose most probable state is each state) and
#'   \code{nsegments}.
#' @examples
#' states <- tavrin_states(2, list(c(1, 0)))
#' sim <- tavrin_simulate(400, states, seed = 1)
#' fit <- tavrin_fit(sim$logR, sim$logOR, states, chrom = sim$chrom,
#'                   starts = data.frame(purity = 0.6, ploidy = 2.5),
#'                   control = tavrin_control(maxiter = 10))
#' summary(fit)
#' plot(fit)
#' @name tavrin_fit-methods
NULL

#' @rdname tavrin_fit-methods
#' @export
print.tavrin_fit <- function(x, ...) {
  nclonal <- attr(x$states, "nclonal")
  cat(sprintf("Tavrin fit: %d loci, %d states (%d clonal, %d subclonal each)\n",
              nrow(x$data), nrow(x$states), nclonal, attr(x$states, "nsub")))
  print_parameters(x$parameters)
  cat(sprintf("log-likelihood %.8g, %s\n", x$loglike, convergence_text(x)))
  nfail <- sum(!is.na(x$starts$error))
  cat(sprintf("best of %d starts (start %d)%s; %d segments\n", nrow(x$starts), x$best,
              if (nfail) sprintf(", %d failed", nfail) else "", nrow(x$segments)))
  invisible(x)
}

#' @rdname tavrin_fit-methods
#' @export
summary.tavrin_fit <- function(object, ...) {
  tab <- tabulate(object$state, nrow(object$states))
  occupancy <- data.frame(state = object$states$state, label = object$states$label,
                          nloci = tab, share = tab / length(object$state),
                          stringsAsFactors = FALSE)
  structure(list(parameters = object$parameters, loglike = object$loglike,
                 converged = object$converged, iterations = object$iterations,
                 maxiter = object$control$maxiter, best = object$best,
                 starts = object$starts, occupancy = occupancy[tab > 0, ],
                 nsegments = nrow(object$segments), nloci = nrow(object$data)),
            class = "summary.tavrin_fit")
}

#' @rdname tavrin_fit-methods
#' @export
print.summary.tavrin_fit <- function(x, ...) {
  cat(sprintf("Tavrin fit of %d loci\n", x$nloci))
  print_parameters(x$parameters)
  cat(sprintf("log-likelihood %.8g, %s\n\n", x$loglike, convergence_text(x)))
  cat(sprintf("Starts (best: %d):\n", x$best))
  print(x$starts, digits = 6, row.names = FALSE)
  cat(sprintf("\nMost probable states (%d segments):\n", x$nsegments))
  occ <- x$occupancy
  occ$share <- sprintf("%.1f%%", 100 * occ$share)
  print(occ, row.names = FALSE)
  invisible(x)
}

print_parameters <- function(p) {
  cat(sprintf("  purity %.4g, ploidy %.4g, subclonal proportion %.4g\n",
              p[["purity"]], p[["ploidy"]], p[["clonal_prop"]]))
  cat(sprintf("  logR variance %.4g, logOR variance %.4g, df %.4g\n",
              p[["logR_var"]], p[["logOR_var"]], p[["df"]]))
}

convergence_text <- function(x) {
  if (x$converged) sprintf("converged at iteration %d", x$iterations)
  else sprintf("not converged after %d iterations", x$iterations)
}

#' @rdname tavrin_fit-methods
#' @export
plot.tavrin_fit <- function(x, main = "Tavrin fit", ...) {
  data <- x$data
  n <- nrow(data)
  idx <- seq_len(n)
  seg <- x$segments
  lev <- x$levels
  sub <- !x$states$clonal
  p_sub <- rowSums(x$posterior[, sub, drop = FALSE])

  old <- graphics::par(mfrow = c(3, 1), mar = c(1.5, 4.2, 1.5, 1), oma = c(2.5, 0, 2, 0),
                       mgp = c(2.4, 0.7, 0), las = 1)
  on.exit(graphics::par(old), add = TRUE)
  chroms <- rle(as.character(data$chrom))
  bounds <- cumsum(chroms$lengths)
  mids <- bounds - chroms$lengths / 2
  decorate <- function() {
    if (length(bounds) > 1L)
      graphics::abline(v = bounds[-length(bounds)] + 0.5, col = "grey60", lty = 3)
  }
  seg_lines <- function(y, col) {
    graphics::segments(seg$first - 0.5, y, seg$last + 0.5, y, col = col, lwd = 2.5)
  }
  col_pts <- grDevices::adjustcolor("grey20", alpha.f = 0.35)
  seg_col <- ifelse(seg$clonal, "firebrick", "darkorange")

  graphics::plot(idx, data$logR, pch = 16, cex = 0.35, col = col_pts, xaxt = "n",
                 xlab = "", ylab = "logR", xaxs = "i")
  decorate()
  seg_lines(lev$logR[seg$state], seg_col)
  graphics::legend("topright", c("clonal state", "subclonal state"),
                   col = c("firebrick", "darkorange"), lwd = 2.5, bty = "n",
                   cex = 0.8, horiz = TRUE)

  has_or <- !is.na(data$logOR)
  graphics::plot(idx[has_or], sqrt(data$logOR[has_or]), pch = 16, cex = 0.35,
                 col = col_pts, xaxt = "n", xlab = "", ylab = "|logOR|",
                 xlim = c(0.5, n + 0.5), xaxs = "i")
  decorate()
  seg_lines(abs(lev$logOR[seg$state]), seg_col)

  graphics::plot(idx, p_sub, type = "l", col = "darkorange", ylim = c(0, 1),
                 xaxt = "n", xlab = "", ylab = "P(subclonal)", xaxs = "i")
  decorate()
  if (length(bounds) > 1L)
    graphics::axis(1, at = mids, labels = chroms$values, tick = FALSE)
  else graphics::axis(1)
  graphics::mtext(if (length(bounds) > 1L) "chromosome" else "locus", side = 1,
                  line = 2, cex = 0.8)
  p <- x$parameters
  graphics::mtext(sprintf("%s: purity %.3g, ploidy %.3g, subclonal proportion %.3g",
                          main, p[["purity"]], p[["ploidy"]], p[["clonal_prop"]]),
                  outer = TRUE, line = 0.5, font = 2)
  invisible(x)
}
