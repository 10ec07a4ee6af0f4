#include "TransferWorker.h"

void TransferWorker::run(TransferJob& job)
{
    Q_UNUSED(job);
}

qint64 TransferWorker::size(const QString&)
{
    return 0;
}

bool TransferWorker::sameVolume(const QString&, const QString&)
{
    return false;
}
